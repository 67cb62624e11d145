// The observer's transport bookkeeping between ticks: playing/paused edges, the grace after a
// gapless track switch, and raising "ended" once per reach of the end.
#pragma once
#include <cstdint>

namespace vemra::atmos {

struct ObserverTick {
  double position = 0;
  double duration = 0;
  bool playing = false;
  bool switched = false;  // a gapless switch happened since the last tick
  bool has_next = false;  // a next track is staged
  uint64_t handle_id = 0;
};

struct ObserverEvents {
  bool position = false;
  bool playing = false;
  bool paused = false;
  bool track_switched = false;
  bool ended = false;
};

class EndDetector {
 public:
  static constexpr double kTick = 0.25;
  ObserverEvents tick(const ObserverTick& t);

 private:
  bool was_playing_ = false;
  double grace_ = 0;
  bool ended_latch_ = false;
  uint64_t last_ended_ = 0;
};

inline ObserverEvents EndDetector::tick(const ObserverTick& t) {
  ObserverEvents e;
  if (t.playing) {
    e.position = true;
    e.playing = !was_playing_;
  } else {
    e.paused = was_playing_;
  }
  if (t.switched) {
    e.track_switched = true;
    grace_ = 0.5;
  } else {
    grace_ = grace_ - kTick > 0 ? grace_ - kTick : 0;
  }
  if (t.position < t.duration - 1) {
    ended_latch_ = false;
  } else if (t.duration > 0 && t.position >= t.duration - 0.1 && t.playing && grace_ <= 0 && !t.has_next) {
    if (!(ended_latch_ && last_ended_ == t.handle_id)) {
      e.ended = true;
      last_ended_ = t.handle_id;
      ended_latch_ = true;
    }
  }
  was_playing_ = t.playing;
  return e;
}

}  // namespace vemra::atmos
