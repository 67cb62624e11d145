// Player collaborators that do nothing, for tests and benchmarks that drive the player directly.
#pragma once
#include <cstdint>
#include <string>

#include "app/player/motion_bridge.h"
#include "vemra-engine/src/events/event_sink.h"

namespace vemra::test {

// Transport events go nowhere.
class QuietSink : public EventSink {
 public:
  void position(double, double) override {}
  void playing() override {}
  void paused() override {}
  void ended() override {}
  void track_switched() override {}
  void failed(const std::string&) override {}
};

// A head tracker that answers `start` with `start_rc` and never delivers a pose.
class NoMotion : public app::MotionBridge {
 public:
  explicit NoMotion(int32_t start_rc = 0) : start_rc_(start_rc) {}
  int32_t start(void*) override { return start_rc_; }
  void stop() override {}
  int32_t auth_rc() override { return 0; }

 private:
  int32_t start_rc_;
};

}  // namespace vemra::test
