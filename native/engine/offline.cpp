#include "native/engine/offline.h"

#include <chrono>
#include <thread>
#include <vector>

#include "native/engine/context.h"

using namespace vemra;
using namespace vemra::engine;

uint32_t OfflineGate::slice_now(bool* finished) const {
  // Read "exited" and "draining" before the ring: frames written before are then visible.
  const bool exited = ctx_->decode_exited.load(std::memory_order_acquire);
  const bool read_all = exited || ctx_->decode_draining.load(std::memory_order_acquire);
  const uint32_t used = ctx_->ring.used();
  *finished = exited && used == 0;
  // Frames the render reads ahead stay in hand until the decoder has read everything.
  const uint32_t lead = ctx_->lookahead_frames.load(std::memory_order_acquire);
  uint32_t n = used >= kOfflineSliceFrames + lead ? kOfflineSliceFrames
               : read_all                          ? std::min(used, kOfflineSliceFrames)
                                                   : 0;
  // The whole slice or nothing, so the loudness ring never cuts one short either.
  if (hold_ && n > ctx_->lufs.free_frames()) n = 0;
  return n;
}

uint32_t OfflineGate::frames_ready(bool* finished) {
  bool done = false;
  uint32_t n = 0;
  ctx_->offline_pull_bell.wait([&] {
    n = slice_now(&done);
    return n > 0 || done;
  });
  if (finished) *finished = done;
  return n;
}

void OfflineGate::pulled() {
  if (hold_) ctx_->offline_lufs_bell.ring();
}

void OfflineGate::ended() { ctx_->offline_end_bell.ring(); }

namespace {

// The pull loop for a render whose output is discarded (vemra-qc loudness).
void run_without_output(Atmos2Context* c) {
  const uint32_t channels = std::max<uint32_t>(1, c->client_channels.load());
  std::vector<float> planar(size_t(channels) * kOfflineSliceFrames);
  std::vector<float*> ptrs(channels);
  for (uint32_t i = 0; i < channels; ++i) ptrs[i] = planar.data() + size_t(i) * kOfflineSliceFrames;
  for (;;) {
    bool finished = false;
    uint32_t n = c->offline_gate->frames_ready(&finished);
    if (finished) break;
    if (n == 0) continue;
    output::BufferList list{channels, n, ptrs.data()};
    engine2_output_callback(c, 0, list);
    c->offline_gate->pulled();
  }
}

}  // namespace

extern "C" {

Atmos2Context* atmos2_create_offline(const char* path, const char* out_wav_path, uint32_t flags) {
  return engine2_create(path, std::string(out_wav_path ? out_wav_path : ""), flags);
}

int32_t atmos2_run_offline(Atmos2Context* c) {
  if (!c || !c->offline) return -1;
  c->playing.store(true);
  int32_t rc = 0;
  if (!c->output_unit) {
    run_without_output(c);
  } else {
    if (c->output_unit->start() == 0) {
      while (c->output_unit->running()) c->offline_end_bell.wait([&] { return !c->output_unit->running(); });
    } else {
      rc = -2;
    }
    c->output_unit->finish();  // the file is complete (or its failure known) before we answer
    if (std::string why = c->output_unit->failure(); !why.empty()) {
      std::lock_guard<std::mutex> f(c->failure_lock);
      c->playback_error = std::move(why);
      rc = -11;
    }
  }
  c->playing.store(false);
  c->offline_done.store(true, std::memory_order_release);
  c->offline_lufs_bell.ring();
  if (rc == 0) {
    std::lock_guard<std::mutex> f(c->failure_lock);
    if (!c->read_error.empty()) rc = -10;
  }
  return rc;
}

}  // extern "C"
