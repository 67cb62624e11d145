#include "app/player/compare_nudge.h"

#include <cmath>

namespace vemra::app {

std::optional<int64_t> nudge_frames(double delta_ms, double rate) {
  const double frames = std::round(delta_ms / 1000.0 * rate);  // std::round: halves away from zero
  // Well inside int64 so that adding it to an offset cannot overflow.
  constexpr double kLimit = 4611686018427387904.0;  // 2^62
  if (!std::isfinite(frames) || std::fabs(frames) >= kLimit) return std::nullopt;
  return int64_t(frames);
}

std::optional<double> nudge_rate(std::optional<double> requested,
                                 const std::function<atmos::Result<double>()>& default_device_rate) {
  if (requested && std::isfinite(*requested) && *requested > 0) return *requested;
  auto device = default_device_rate();
  if (device.ok() && std::isfinite(device.value()) && device.value() > 0) return device.value();
  return std::nullopt;
}

Json compare_alignment_json(const atmos::CompareAlignmentValue& a, std::optional<bool> locked) {
  return Json{{"offsetFrames", a.offset_frames}, {"confidence", a.confidence}, {"locked", locked.value_or(false)}};
}

}  // namespace vemra::app
