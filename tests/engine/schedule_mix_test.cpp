// The schedule mix has a wide-register path where the processor allows it; whichever runs,
// every output sample must be the plain sum, in channel order, to the last bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "native/engine/render_plan.h"

namespace vemra::engine {
namespace {

TEST(ScheduleMix, EveryFrameIsThePlainSumToTheLastBit) {
  struct Case {
    uint32_t channels, frames;
  };
  for (const Case c : {Case{1, 1}, Case{5, 7}, Case{12, 4096}, Case{32, 4099}}) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.frames << " frames");
    std::mt19937 rng(c.channels * 7919 + c.frames);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> in(size_t(c.channels) * c.frames);
    for (auto& x : in) x = 0.05f * u(rng);
    // Zero samples of both signs are skipped, not added: scattered ones, and a silent frame.
    for (size_t i = 3; i < in.size(); i += 37) in[i] = (i % 2) ? 0.0f : -0.0f;
    if (c.frames > 9) std::fill_n(in.begin() + 9 * c.channels, c.channels, 0.0f);
    const size_t stride = size_t(c.channels) * kBedChannels;
    std::vector<float> m(2 * stride);
    for (auto& g : m) g = u(rng);
    const std::vector<double> times = {0.0, 1.0};
    std::vector<float> work0(stride), work1(stride), out(size_t(c.frames) * kBedChannels, 7.0f);
    const ScheduleView v{times.data(), m.data(), 2, c.channels, work0.data(), work1.data()};
    render_schedule(v, in.data(), c.frames, 0, 48000.0, out.data());

    // From the first keyframe on, gain = a + (b - a) / (1 s × rate) × frame.
    const float per_frame = float(1.0 / 48000.0);
    size_t differing = 0;
    for (uint32_t k = 0; k < c.frames; ++k)
      for (uint32_t o = 0; o < kBedChannels; ++o) {
        float acc = 0.0f;
        for (uint32_t i = 0; i < c.channels; ++i) {
          const float x = in[size_t(k) * c.channels + i];
          if (x == 0.0f) continue;
          const float a = m[i * kBedChannels + o];
          const float slope = (m[stride + i * kBedChannels + o] - a) * per_frame;
          acc += x * (a + slope * float(k));
        }
        const float got = out[size_t(k) * kBedChannels + o];
        if (std::memcmp(&acc, &got, sizeof acc) != 0 && differing++ < 3)
          ADD_FAILURE() << "frame " << k << " slot " << o << ": " << got << " instead of " << acc;
      }
    EXPECT_EQ(differing, 0u);
  }
}

}  // namespace
}  // namespace vemra::engine
