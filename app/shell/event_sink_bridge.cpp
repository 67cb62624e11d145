#include "app/shell/event_sink_bridge.h"

#include <cmath>

namespace vemra::app {
namespace {

// JSON has no NaN or infinity; a page would fail to parse the whole message.
nlohmann::ordered_json finite_or_null(double v) { return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(); }

}  // namespace

void EventSinkBridge::position(double position, double duration) {
  hub_.emit("av:position", {{"position", finite_or_null(position)}, {"duration", finite_or_null(duration)}});
}
void EventSinkBridge::playing() { hub_.emit("av:playing", nullptr); }
void EventSinkBridge::paused() { hub_.emit("av:paused", nullptr); }
void EventSinkBridge::ended() { hub_.emit("av:ended", nullptr); }
void EventSinkBridge::track_switched() {}
void EventSinkBridge::failed(const std::string& message) { hub_.emit("av:failed", {{"message", message}}); }

}  // namespace vemra::app
