// Manual-clock harness: a context with no output device whose render callback the test calls
// with exactly N frames, fed by the real decoder from a WAV written to a temp folder.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "native/engine/atmos2.h"
#include "native/engine/context.h"
#include "tests/support/test_support.h"

namespace vemra::engine::test {

using vemra::test::TempDir;

struct ContextDeleter {
  void operator()(Atmos2Context* c) const { atmos2_destroy(c); }
};
using ContextPtr = std::unique_ptr<Atmos2Context, ContextDeleter>;

inline std::string write_float_wav(const TempDir& dir, const std::string& name, uint16_t channels, uint32_t rate,
                                   const std::vector<float>& samples) {
  vemra::test::WavSpec spec;
  spec.channels = channels;
  spec.sample_rate = rate;
  spec.bits = 32;
  spec.is_float = true;
  spec.extensible = channels > 2;
  return vemra::test::write_wav(dir / name, spec, samples).string();
}

// Waits (bounded) until the decoder has put `frames` frames in the ring or has finished.
inline void wait_for_ring(Atmos2Context* c, uint32_t frames) {
  for (int i = 0; i < 20000; ++i) {
    if (c->ring.used() >= frames || c->decode_exited.load()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FAIL() << "decoder never delivered " << frames << " frames";
}

// Calls the callback once with n frames into `channels` planar buffers; returns interleaved.
inline std::vector<float> pull(Atmos2Context* c, uint32_t n, uint32_t channels) {
  std::vector<float> planar(size_t(n) * channels, -7.0f);  // garbage the callback must overwrite
  std::vector<Engine2Buffer> bufs(channels);
  for (uint32_t i = 0; i < channels; ++i) bufs[i] = {1, n * 4, planar.data() + size_t(i) * n};
  Engine2BufferList list{channels, bufs.data()};
  engine2_RenderCallback(c, nullptr, 0, 0, n, &list);
  std::vector<float> out(size_t(n) * channels);
  for (uint32_t i = 0; i < channels; ++i)
    for (uint32_t k = 0; k < n; ++k) out[size_t(k) * channels + i] = planar[size_t(i) * n + k];
  return out;
}

// Pulls `frames` frames in slices of at most `slice`, each once the ring holds it (or the decoder
// has finished); returns them interleaved.
inline std::vector<float> pull_span(Atmos2Context* c, uint32_t frames, uint32_t slice, uint32_t channels) {
  std::vector<float> out;
  out.reserve(size_t(frames) * channels);
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = std::min(slice, frames - done);
    wait_for_ring(c, n);
    auto part = pull(c, n, channels);
    out.insert(out.end(), part.begin(), part.end());
    done += n;
  }
  return out;
}

// A manual-clock context on `path` with the whole file decoded into the ring before pulling.
inline ContextPtr manual_context(const std::string& path, uint32_t ready_frames) {
  ContextPtr c(atmos2_create_offline(path.c_str(), nullptr, 0));
  if (c) wait_for_ring(c.get(), ready_frames);
  return c;
}

// A context on a real output that is never started: the test is the only caller of the callback,
// and seeking works as for a paused player.
inline ContextPtr idle_context(const std::string& path) { return ContextPtr(atmos2_create(path.c_str())); }

using vemra::test::eventually;

}  // namespace vemra::engine::test
