#include "app/player/motion_bridge.h"

#include "native/motion/motion_bridge.h"

namespace vemra::app {
namespace {

class NativeMotionBridge final : public MotionBridge {
 public:
  int32_t start(void* player) override { return motion_bridge_start(player); }
  void stop() override { motion_bridge_stop(); }
  int32_t auth_rc() override { return motion_bridge_auth_rc(); }
};

}  // namespace

std::unique_ptr<MotionBridge> make_native_motion_bridge() { return std::make_unique<NativeMotionBridge>(); }

}  // namespace vemra::app
