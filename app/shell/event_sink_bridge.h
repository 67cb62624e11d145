// Turns the player's transport reports into page events.
#pragma once
#include "app/ipc/event_hub.h"
#include "vemra-engine/src/events/event_sink.h"

namespace vemra::app {

class EventSinkBridge final : public vemra::EventSink {
 public:
  explicit EventSinkBridge(EventHub& hub) : hub_(hub) {}
  void position(double position, double duration) override;
  void playing() override;
  void paused() override;
  void ended() override;
  void track_switched() override;
  void failed(const std::string& message) override;

 private:
  EventHub& hub_;
};

}  // namespace vemra::app
