#include "native/motion/motion_bridge.h"

#include <cstdio>
#include <mutex>

#include "native/motion/opentrack_receiver.h"

namespace {

std::mutex bridge_lock;
vemra::motion::OpenTrackReceiver& receiver() {
  static vemra::motion::OpenTrackReceiver r;
  return r;
}

void push_to_player(void* context, float yaw, float pitch, float roll) {
  if (context) vemra_pro_motion_push_pose(context, yaw, pitch, roll);
}

}  // namespace

extern "C" int32_t motion_bridge_start(void* context) {
  std::lock_guard lock(bridge_lock);
  receiver().stop();
  const auto port = vemra::motion::head_tracker_port_from_env();
  if (!port) {
    std::fprintf(stderr, "[ht] %s is not a port number: head tracking off\n", vemra::motion::kHeadTrackerPortEnv);
    return -1;
  }
  if (!receiver().start(*port, push_to_player, context)) {
    std::fprintf(stderr, "[ht] head-tracker receiver: %s\n", receiver().error().c_str());
    return -1;
  }
  std::fprintf(stderr, "[ht] head-tracker receiver on 127.0.0.1:%u (OpenTrack UDP)\n", unsigned(receiver().port()));
  return 0;
}

extern "C" void motion_bridge_stop(void) {
  std::lock_guard lock(bridge_lock);
  receiver().stop();
}

extern "C" int32_t motion_bridge_auth_rc(void) { return 0; }
