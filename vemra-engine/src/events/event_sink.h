// Where the player reports transport events; the shell's bridge is the only implementation.
#pragma once

namespace vemra {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void position(double position, double duration) = 0;
  virtual void playing() = 0;
  virtual void paused() = 0;
  virtual void ended() = 0;
  virtual void track_switched() = 0;
};

}  // namespace vemra
