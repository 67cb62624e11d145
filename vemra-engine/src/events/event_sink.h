// Where the player reports transport events; the shell's bridge is the only implementation.
#pragma once
#include <string>

namespace vemra {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void position(double position, double duration) = 0;
  virtual void playing() = 0;
  virtual void paused() = 0;
  virtual void ended() = 0;
  virtual void track_switched() = 0;
  // Playback stopped short (the file could not be read to its end, or the output failed).
  virtual void failed(const std::string& message) = 0;
};

}  // namespace vemra
