// The hook through which a binaural renderer plugs into render modes 1 and 2. Without a
// registered factory those modes play the stereo downmix.
#pragma once
#include <cstdint>
#include <memory>

namespace vemra::engine {

class SpatialRenderer {
 public:
  virtual ~SpatialRenderer() = default;
  // Real-time: twelve planar bed channels in engine order (the LFE slot arrives silent: the
  // engine adds the LFE to both ears itself) → `frames` samples of left and right.
  // False when this block could not be rendered (the engine then plays the stereo downmix).
  virtual bool render(const float* const* bed, uint32_t frames, float* left, float* right) noexcept = 0;
  // Any thread, lock-free. Degrees.
  virtual void set_head_pose(float yaw, float pitch, float roll) noexcept = 0;
};

// Returns null when the renderer cannot be set up at this rate.
using SpatialRendererFactory = std::unique_ptr<SpatialRenderer> (*)(double sample_rate, uint32_t max_frames);

// Process-wide; called once at start-up by whoever links a binaural renderer in.
void set_spatial_renderer_factory(SpatialRendererFactory factory);
SpatialRendererFactory spatial_renderer_factory();

}  // namespace vemra::engine
