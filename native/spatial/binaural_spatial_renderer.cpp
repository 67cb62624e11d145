#include "native/spatial/binaural_spatial_renderer.h"

#include <syslog.h>

#include <memory>

#include "native/binaural/binaural_renderer.h"
#include "native/engine/spatial_renderer.h"

namespace vemra::spatial {
namespace {

class BinauralSpatialRenderer final : public engine::SpatialRenderer {
 public:
  bool prepare(double sample_rate, uint32_t max_frames) {
    if (renderer_.prepare(sample_rate, max_frames)) return true;
    syslog(LOG_WARNING, "[atmos2] binaural renderer unavailable: %s", renderer_.error().c_str());
    return false;
  }

  bool render(const float* const* bed, uint32_t frames, float* left, float* right) noexcept override {
    renderer_.process(bed, frames, left, right);
    return true;
  }

  void set_head_pose(float yaw, float pitch, float roll) noexcept override { renderer_.set_head_pose(yaw, pitch, roll); }

 private:
  binaural::BinauralRenderer renderer_;
};

std::unique_ptr<engine::SpatialRenderer> make_binaural(double sample_rate, uint32_t max_frames) {
  auto renderer = std::make_unique<BinauralSpatialRenderer>();
  if (!renderer->prepare(sample_rate, max_frames)) return nullptr;
  return renderer;
}

}  // namespace

void install_binaural_renderer() { engine::set_spatial_renderer_factory(&make_binaural); }

}  // namespace vemra::spatial
