// Offline rendering: the output pulls only frames that are already decoded, so a render is
// sample-complete and runs as fast as decoding.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "native/output/output_unit.h"

struct Atmos2Context;

namespace vemra::engine {

// Every offline slice but the last has this many frames. Spans of a render schedule restart
// their gain ramp at each slice, so slices cut by thread timing would change the last bits of
// the output from one run to the next; fixed slices make a render (and its loudness) repeatable.
inline constexpr uint32_t kOfflineSliceFrames = 4096;

// Wakes a thread of an offline run waiting for another one to make progress (frames decoded,
// a slice pulled, loudness frames drained, the run ended). Waiters also wake after a short
// bound, so a missed ring costs at most that long. Never rung from the render callback.
class Doorbell {
 public:
  void ring() {
    {
      std::lock_guard lk(m_);
      ++rings_;
    }
    cv_.notify_all();
  }
  // Waits until `ready()` holds or the bound passes; returns `ready()`.
  template <class Ready>
  bool wait(Ready ready, std::chrono::milliseconds bound = std::chrono::milliseconds(5)) {
    std::unique_lock lk(m_);
    const uint64_t seen = rings_;
    if (ready()) return true;
    cv_.wait_for(lk, bound, [&] { return rings_ != seen; });
    return ready();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  uint64_t rings_ = 0;
};

class OfflineGate final : public output::PullGate {
 public:
  OfflineGate(Atmos2Context* ctx, bool hold_for_loudness) : ctx_(ctx), hold_(hold_for_loudness) {}
  // One whole slice once the decode ring holds it (and, with hold_for_loudness, once the
  // loudness ring can take it); the rest of the file as the last slice. Waits a few
  // milliseconds for one; 0 when none is ready yet. Finished once the decoder has exited and
  // the ring is empty.
  uint32_t frames_ready(bool* finished) override;
  void pulled() override;
  void ended() override;

 private:
  uint32_t slice_now(bool* finished) const;

  Atmos2Context* ctx_;
  bool hold_;
};

}  // namespace vemra::engine
