// Meter and analysis texts, and the loudness ring's drain.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "native/engine/context.h"
#include "native/engine/slot_labels.h"

using namespace vemra::engine;

namespace {

using vemra::kEngineSlotLabels;

char* dup_text(const char* s) {
  size_t n = std::strlen(s) + 1;
  char* p = static_cast<char*>(std::malloc(n));
  if (p) std::memcpy(p, s, n);
  return p;
}

float meter_value(float v) { return std::isfinite(v) ? std::min(v, 1.0f) : 0.0f; }

}  // namespace

extern "C" {

char* atmos2_get_meter_json(Atmos2Context* c) {
  static const char kUnavailable[] = "{\"available\":false,\"channels\":[]}";
  if (!c) return dup_text(kUnavailable);
  char* text = static_cast<char*>(std::malloc(1024));
  if (!text) return dup_text(kUnavailable);
  const int32_t mc = c->meter_channels.load(std::memory_order_relaxed);
  const int32_t n = mc > 0 ? std::min(mc, 12) : 2;
  int len = std::snprintf(text, 1024, "{\"available\":true,\"mode\":\"%s\",\"sequence\":%u,\"channels\":[",
                          n > 2 ? "multichannel" : "stereo", c->meter_sequence.load(std::memory_order_acquire));
  for (int32_t ch = 0; ch < n && len < 980; ++ch) {
    len += std::snprintf(text + len, 1024 - len, "%s{\"label\":\"%s\",\"rms\":%.5f,\"peak\":%.5f}", ch ? "," : "",
                         kEngineSlotLabels[ch], double(meter_value(c->rms[ch].load(std::memory_order_relaxed))),
                         double(meter_value(c->peak[ch].load(std::memory_order_relaxed))));
  }
  std::snprintf(text + len, 1024 - len, "]}");
  return text;
}

char* atmos2_get_analysis_json(Atmos2Context* c) {
  if (!c) return analysis_unavailable_json();
  char* text = analysis_ring_build_json(c->analysis);
  return text ? text : analysis_unavailable_json();
}

uint32_t atmos2_drain_samples(Atmos2Context* c, float* dst, uint32_t max_frames, uint32_t* out_channels,
                              uint32_t* out_rate) {
  if (out_channels) *out_channels = 0;
  if (out_rate) *out_rate = 0;
  if (!c || !dst || max_frames == 0 || !c->lufs.allocated()) return 0;
  if (out_channels) *out_channels = c->lufs.width();
  if (out_rate) *out_rate = c->lufs_rate;
  const uint32_t n = c->lufs.read(dst, max_frames);
  if (n && c->offline) c->offline_pull_bell.ring();  // a render held for loudness may go on
  return n;
}

uint32_t atmos2_wait_loudness_frames(Atmos2Context* c, uint32_t frames) {
  if (!c || !c->offline || !c->lufs.allocated()) return 0;
  for (;;) {
    // Read "done" before the ring: everything rendered before the run ended is then visible.
    bool done = false;
    uint32_t used = 0;
    if (c->offline_lufs_bell.wait([&] {
          done = c->offline_done.load(std::memory_order_acquire);
          used = c->lufs.used();
          return used >= frames || done;
        }))
      return used;
  }
}

void atmos2_reset_lufs_ring(Atmos2Context* c) {
  if (!c) return;
  c->lufs.reset();
  c->lufs_dropped.store(0);
}

uint64_t atmos2_lufs_dropped_frames(Atmos2Context* c) { return c ? c->lufs_dropped.load() : 0; }

uint32_t atmos2_lufs_surround_order(Atmos2Context* c) { return c ? (c->surround_order.load() ? 1u : 0u) : 0xFFFFFFFFu; }

}  // extern "C"
