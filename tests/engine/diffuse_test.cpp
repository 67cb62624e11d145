// The diffuse path in the render callback: decorrelated, read ahead of the slice, the same for
// any slice size, and started afresh by a seek.
#include <cmath>

#include "native/bs2127/decorrelation.h"
#include "tests/engine/harness.h"

namespace vemra::engine::test {
namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kC = 2;  // engine slot of the centre

// Mono to C: half direct, half diffuse.
void install_half_diffuse_centre(Atmos2Context* c) {
  std::vector<float> direct(12, 0.0f), diffuse(12, 0.0f);
  direct[kC] = 0.5f;
  diffuse[kC] = 0.5f;
  ASSERT_EQ(atmos2_set_render_matrix(c, direct.data(), 1, 12), 0);
  ASSERT_EQ(atmos2_set_render_diffuse(c, diffuse.data(), nullptr, 0, 1, 12, 0), 0);
}

// Slices shorter than the lookahead and longer than it give the standard's output: the direct
// share plus the centre filter applied to the diffuse share, centred on the same sample.
TEST(DiffusePath, EverySliceSizeGivesTheCentredFilterOutput) {
  TempDir dir;
  const auto x = vemra::test::noise(kRate, 1, 0.5, 5);
  const auto path = write_float_wav(dir, "n.wav", 1, kRate, x);
  const std::vector<double> h = bs2127::decorrelation_filter(1);  // M+000
  for (uint32_t slice : {64u, 1000u, 4096u}) {
    SCOPED_TRACE(slice);
    auto c = manual_context(path, kRate);
    ASSERT_TRUE(c);
    install_half_diffuse_centre(c.get());
    const auto y = pull_span(c.get(), kRate, slice, 12);
    for (uint32_t n = 0; n < kRate; ++n) {
      double expected = 0.5 * x[n];
      for (uint32_t m = 0; m < 512; ++m) {
        const int64_t k = int64_t(n) + 255 - int64_t(m);
        if (k >= 0 && k < int64_t(kRate)) expected += 0.5 * h[m] * x[size_t(k)];
      }
      ASSERT_NEAR(y[size_t(n) * 12 + kC], expected, 2e-6) << n;
      ASSERT_EQ(y[size_t(n) * 12 + 0], 0.0f);
    }
  }
}

// After a seek nothing from before the new position is heard: the filters start empty.
TEST(DiffusePath, SeekStartsTheFiltersAfresh) {
  TempDir dir;
  auto x = vemra::test::noise(kRate, 1, 0.5, 6);
  std::fill(x.begin() + kRate / 2, x.end(), 0.0f);  // the second half is silent
  auto c = idle_context(write_float_wav(dir, "n.wav", 1, kRate, x));
  ASSERT_TRUE(c);
  install_half_diffuse_centre(c.get());
  const auto loud = pull_span(c.get(), 4800, 1024, 12);
  EXPECT_NE(loud[4799 * 12 + kC], 0.0f);
  atmos2_seek(c.get(), 0.75);
  const auto quiet = pull_span(c.get(), 1024, 1024, 12);
  for (size_t i = 0; i < quiet.size(); ++i) ASSERT_EQ(quiet[i], 0.0f) << i / 12;
}

TEST(DiffusePath, InstallErrors) {
  TempDir dir;
  auto c = manual_context(write_float_wav(dir, "n.wav", 1, kRate, std::vector<float>(4800, 0.1f)), 4800);
  ASSERT_TRUE(c);
  const std::vector<float> g(24, 0.5f);
  const double times[] = {0.0, 0.05};
  EXPECT_EQ(atmos2_set_render_diffuse(c.get(), g.data(), nullptr, 0, 1, 12, 0), -3);  // no plan yet
  ASSERT_EQ(atmos2_set_render_matrix(c.get(), g.data(), 1, 12), 0);
  EXPECT_EQ(atmos2_set_render_diffuse(c.get(), g.data(), g.data(), 2, 1, 12, 24), -3);  // no schedule
  ASSERT_EQ(atmos2_set_render_schedule(c.get(), times, g.data(), 2, 1, 2, 24), 0);
  struct {
    const float* gains;
    const float* matrices;
    uint32_t keyframes, channels;
    size_t gains_len, matrices_len;
    int32_t rc;
  } cases[] = {
      {nullptr, nullptr, 0, 1, 0, 0, -1},          {g.data(), nullptr, 0, 0, 12, 0, -1},
      {g.data(), nullptr, 0, 2, 24, 0, -3},        {g.data(), nullptr, 0, 1, 11, 0, -9},
      {nullptr, g.data(), 2, 1, 0, 23, -9},        {nullptr, g.data(), 1, 1, 0, 12, -1},
      {nullptr, g.data(), 3, 1, 0, 36, -3},        {nullptr, g.data(), 2, 1, 0, 24, 0},
      {g.data(), g.data(), 2, 1, 12, 24, 0},
  };
  for (const auto& t : cases)
    EXPECT_EQ(atmos2_set_render_diffuse(c.get(), t.gains, t.matrices, t.keyframes, t.channels, t.gains_len,
                                        t.matrices_len),
              t.rc);
  EXPECT_EQ(c->lookahead_frames.load(), 255u);
  // A new schedule replaces the plan the diffuse gains were made for.
  ASSERT_EQ(atmos2_set_render_schedule(c.get(), times, g.data(), 2, 1, 2, 24), 0);
  EXPECT_EQ(c->lookahead_frames.load(), 0u);
  EXPECT_EQ(atmos2_set_render_diffuse(nullptr, g.data(), nullptr, 0, 1, 12, 0), -1);

  // Re-planning carries the new plan's diffuse share with it, checked as above.
  auto replace = [&](const float* gains, const float* matrices, uint32_t keyframes, size_t gains_len,
                     size_t matrices_len) {
    return atmos2_replace_render_plan_with_diffuse(c.get(), g.data(), 1, keyframes ? times : nullptr,
                                                   keyframes ? g.data() : nullptr, keyframes, 12, keyframes, 24, gains,
                                                   matrices, gains_len, matrices_len);
  };
  EXPECT_EQ(replace(nullptr, g.data(), 0, 0, 24), -1);
  EXPECT_EQ(replace(nullptr, g.data(), 2, 0, 23), -9);
  EXPECT_EQ(replace(g.data(), nullptr, 2, 11, 0), -9);
  EXPECT_EQ(replace(nullptr, g.data(), 2, 0, 24), 0);
  EXPECT_EQ(c->lookahead_frames.load(), 255u);
  EXPECT_EQ(atmos2_replace_render_plan(c.get(), g.data(), 1, nullptr, nullptr, 0, 12, 0, 0), 0);
  EXPECT_EQ(c->lookahead_frames.load(), 0u);
}

}  // namespace
}  // namespace vemra::engine::test
