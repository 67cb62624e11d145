// Offline rendering: the output pulls only frames that are already decoded, so a render is
// sample-complete and runs as fast as decoding.
#pragma once
#include <cstdint>

#include "native/output/output_unit.h"

struct Atmos2Context;

namespace vemra::engine {

class OfflineGate final : public output::PullGate {
 public:
  OfflineGate(Atmos2Context* ctx, bool hold_for_loudness) : ctx_(ctx), hold_(hold_for_loudness) {}
  // Frames in the decode ring (at most one callback slice; with hold_for_loudness no more than
  // the loudness ring can take). Finished once the decoder has exited and the ring is empty.
  uint32_t frames_ready(bool* finished) override;

 private:
  Atmos2Context* ctx_;
  bool hold_;
};

}  // namespace vemra::engine
