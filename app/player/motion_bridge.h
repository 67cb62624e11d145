// The head-tracking bridge as the player commands see it: start, stop and the access state.
#pragma once
#include <cstdint>
#include <memory>

namespace vemra::app {

class MotionBridge {
 public:
  virtual ~MotionBridge() = default;
  // Starts delivering head poses to `player` (an AtmosPlayer*). 0 started; -3 access denied;
  // other negative codes: no tracker available.
  virtual int32_t start(void* player) = 0;
  virtual void stop() = 0;
  // -3 when access to the motion data is denied, else 0.
  virtual int32_t auth_rc() = 0;
};

// The process's head-tracker receiver (native/motion).
std::unique_ptr<MotionBridge> make_native_motion_bridge();

}  // namespace vemra::app
