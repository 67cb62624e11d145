// Track B of an A/B comparison inside a context, driven by the manual clock: loading and its
// refusals, alignment, sample-exact switching, nudging, the alignment lock and B's plan.
#include <cmath>

#include "tests/engine/harness.h"

namespace vemra::engine::test {
namespace {

constexpr uint32_t kRate = 48000;

std::vector<float> scaled(std::vector<float> x, float g) {
  for (auto& v : x) v *= g;
  return x;
}

std::vector<float> with_lead(const std::vector<float>& x, size_t frames, uint16_t channels) {
  std::vector<float> out(frames * channels, 0.0f);
  out.insert(out.end(), x.begin(), x.end());
  return out;
}

// Output channel o of frame k equals g × src channel o (src `sc` wide) at frame first + k, and
// the channels beyond the source are silent.
void expect_frames(const std::vector<float>& out, uint32_t out_channels, const std::vector<float>& src,
                   uint32_t sc, size_t first, float g, const char* what) {
  const size_t frames = out.size() / out_channels;
  for (size_t k = 0; k < frames; ++k)
    for (uint32_t o = 0; o < out_channels; ++o) {
      const float want = o < sc ? g * src[(first + k) * sc + o] : 0.0f;
      ASSERT_EQ(out[k * out_channels + o], want) << what << ": frame " << k << " channel " << o;
    }
}

struct CompareFixture : ::testing::Test {
  TempDir dir;
  std::string path(const std::string& name, uint16_t channels, const std::vector<float>& samples,
                   uint32_t rate = kRate) {
    return write_float_wav(dir, name, channels, rate, samples);
  }
};

TEST_F(CompareFixture, SixChannelMastersAlignAndSwitchSampleExactBothWays) {
  // B is A at half level after 1000 frames of silence: alignment is level-blind, and the level
  // tells which track is heard.
  const auto a = vemra::test::noise(kRate, 6, 0.5, 3);
  auto c = idle_context(path("a.wav", 6, a));
  ASSERT_TRUE(c);
  const auto b_path = path("b.wav", 6, with_lead(scaled(a, 0.5f), 1000, 6));
  int64_t offset = -1;
  ASSERT_EQ(atmos2_load_compare_track(c.get(), b_path.c_str(), &offset), 0);
  EXPECT_EQ(offset, 1000);
  double confidence = 0;
  ASSERT_EQ(atmos2_get_compare_alignment(c.get(), &offset, &confidence), 0);
  EXPECT_EQ(offset, 1000);
  EXPECT_NEAR(confidence, 1.0, 1e-9);
  EXPECT_EQ(atmos2_get_active_source(c.get()), 0);

  ASSERT_TRUE(eventually([&] { return atmos2_is_compare_ready(c.get()) == 1; }));
  // B starts decoding at its frame 1000 (A's frame 0); everything the test plays is decoded.
  ASSERT_TRUE(eventually([&] { return c->compare.decoded_frames() >= kRate; }));

  const uint32_t E = 12;  // a six-channel file plays on the bed
  auto first = pull_span(c.get(), 4800, 480, E);
  ASSERT_EQ(atmos2_set_active_source(c.get(), 1), 0);
  EXPECT_EQ(atmos2_get_active_source(c.get()), 1);
  auto heard_b = pull_span(c.get(), 9600, 512, E);
  ASSERT_EQ(atmos2_set_active_source(c.get(), 0), 0);
  auto back = pull_span(c.get(), 4800, 480, E);

  expect_frames(first, E, a, 6, 0, 1.0f, "A before");
  expect_frames(heard_b, E, a, 6, 4800, 0.5f, "B");
  expect_frames(back, E, a, 6, 14400, 1.0f, "A after");
  EXPECT_DOUBLE_EQ(atmos2_position(c.get()), 19200.0 / kRate);
}

TEST_F(CompareFixture, LoadRefusals) {
  const auto a = vemra::test::noise(kRate / 2, 6, 0.5, 1);
  const auto a_path = path("a.wav", 6, a);
  auto c = idle_context(a_path);
  ASSERT_TRUE(c);
  const auto b = path("b.wav", 6, with_lead(a, 100, 6));
  const auto slow = path("slow.wav", 6, vemra::test::noise(22050, 6, 0.5, 1), 44100);
  const auto stereo = path("stereo.wav", 2, vemra::test::noise(kRate / 2, 2, 0.5, 1));
  const auto eight = path("eight.wav", 8, vemra::test::noise(kRate / 2, 8, 0.5, 1));
  const auto missing = (dir / "missing.wav").string();

  struct Case {
    const char* what;
    const char* path;
    int32_t want;
  };
  const Case refused[] = {{"empty path", "", -1},          {"null path", nullptr, -1},
                          {"A's own file", a_path.c_str(), -4}, {"unreadable", missing.c_str(), -4},
                          {"44.1 kHz", slow.c_str(), -2},    {"two channels", stereo.c_str(), -2},
                          {"eight channels", eight.c_str(), -2}};
  for (const auto& tc : refused) {
    int64_t offset = 77;
    EXPECT_EQ(atmos2_load_compare_track(c.get(), tc.path, &offset), tc.want) << tc.what;
    EXPECT_EQ(offset, 0) << tc.what;
    EXPECT_EQ(atmos2_is_compare_ready(c.get()), -1) << tc.what << ": nothing is half-loaded";
  }
  EXPECT_EQ(atmos2_load_compare_track(nullptr, b.c_str(), nullptr), -1);

  ASSERT_EQ(atmos2_load_compare_track(c.get(), b.c_str(), nullptr), 0);
  EXPECT_EQ(atmos2_load_compare_track(c.get(), b.c_str(), nullptr), -5);
  EXPECT_EQ(atmos2_clear_compare_track(c.get()), 0);
  EXPECT_EQ(atmos2_get_active_source(c.get()), -1);
  EXPECT_EQ(atmos2_load_compare_track(c.get(), b.c_str(), nullptr), 0) << "loads again after clearing";
}

TEST_F(CompareFixture, SwitchingToBWaitsForEnoughDecodedFrames) {
  const auto a = vemra::test::noise(kRate, 2, 0.5, 1);
  auto c = idle_context(path("a.wav", 2, a));
  ASSERT_TRUE(c);
  EXPECT_EQ(atmos2_set_active_source(c.get(), 1), -1) << "nothing loaded";
  // 4000 frames never make B ready.
  const auto short_b = path("short.wav", 2, std::vector<float>(a.begin(), a.begin() + 4000 * 2));
  ASSERT_EQ(atmos2_load_compare_track(c.get(), short_b.c_str(), nullptr), 0);
  ASSERT_TRUE(eventually([&] { return c->compare.decoded_frames() == 4000; }));
  EXPECT_EQ(atmos2_is_compare_ready(c.get()), 0);
  EXPECT_EQ(atmos2_set_active_source(c.get(), 1), -2);
  EXPECT_EQ(atmos2_set_active_source(c.get(), 0), 0);
  EXPECT_EQ(atmos2_set_active_source(c.get(), 2), -1);
  EXPECT_EQ(atmos2_get_active_source(c.get()), 0);

  ASSERT_EQ(atmos2_clear_compare_track(c.get()), 0);
  const auto long_b = path("long.wav", 2, scaled(a, 0.5f));
  ASSERT_EQ(atmos2_load_compare_track(c.get(), long_b.c_str(), nullptr), 0);
  ASSERT_TRUE(eventually([&] { return atmos2_is_compare_ready(c.get()) == 1; }));
  EXPECT_EQ(atmos2_set_active_source(c.get(), 1), 0);
}

TEST_F(CompareFixture, NudgeMovesBAgainstAAndRestartsBothAtThePosition) {
  const auto a = vemra::test::noise(kRate, 2, 0.5, 5);
  auto c = idle_context(path("a.wav", 2, a));
  ASSERT_TRUE(c);
  const auto b_path = path("b.wav", 2, scaled(a, 0.5f));
  int64_t offset = -1;
  ASSERT_EQ(atmos2_load_compare_track(c.get(), b_path.c_str(), &offset), 0);
  ASSERT_EQ(offset, 0);
  ASSERT_TRUE(eventually([&] { return atmos2_is_compare_ready(c.get()) == 1; }));
  ASSERT_TRUE(eventually([&] { return c->compare.decoded_frames() >= 12000; }));
  ASSERT_EQ(atmos2_set_active_source(c.get(), 1), 0);
  auto before = pull_span(c.get(), 6000, 500, 2);  // 0.125 s
  expect_frames(before, 2, a, 2, 0, 0.5f, "B before the nudge");

  EXPECT_EQ(atmos2_nudge_compare_offset(nullptr, 480, nullptr), -1);
  ASSERT_EQ(atmos2_nudge_compare_offset(c.get(), 480, &offset), 0);
  EXPECT_EQ(offset, 480);
  double confidence = 0;
  ASSERT_EQ(atmos2_get_compare_alignment(c.get(), &offset, &confidence), 0);
  EXPECT_EQ(offset, 480);
  EXPECT_DOUBLE_EQ(atmos2_position(c.get()), 0.125) << "the position is kept";
  EXPECT_EQ(atmos2_get_active_source(c.get()), 1);

  ASSERT_TRUE(eventually([&] { return atmos2_is_compare_ready(c.get()) == 1; }));
  ASSERT_TRUE(eventually([&] { return c->compare.decoded_frames() >= 12000; }));
  auto after = pull_span(c.get(), 4800, 480, 2);
  // 10 ms further along in B than before, relative to A.
  expect_frames(after, 2, a, 2, 6000 + 480, 0.5f, "B after the nudge");
  ASSERT_EQ(atmos2_set_active_source(c.get(), 0), 0);
  auto a_again = pull_span(c.get(), 480, 480, 2);
  expect_frames(a_again, 2, a, 2, 6000 + 4800, 1.0f, "A after the nudge");
}

TEST_F(CompareFixture, LockedAlignmentIsReusedAcrossLoadsUntilUnlocked) {
  const auto a = vemra::test::noise(kRate / 2, 2, 0.5, 7);
  auto c = idle_context(path("a.wav", 2, a));
  ASSERT_TRUE(c);
  const auto b1 = path("b1.wav", 2, with_lead(a, 1000, 2));
  const auto b2 = path("b2.wav", 2, with_lead(a, 3000, 2));

  EXPECT_EQ(atmos2_set_compare_alignment_locked(c.get(), 1), -2) << "nothing loaded";
  EXPECT_EQ(atmos2_get_compare_alignment_locked(c.get()), 0);
  EXPECT_EQ(atmos2_get_compare_alignment_locked(nullptr), -1);
  int64_t offset = 0;
  ASSERT_EQ(atmos2_load_compare_track(c.get(), b1.c_str(), &offset), 0);
  ASSERT_EQ(offset, 1000);
  EXPECT_EQ(atmos2_set_compare_alignment_locked(c.get(), 2), -1);
  ASSERT_EQ(atmos2_set_compare_alignment_locked(c.get(), 1), 0);
  ASSERT_EQ(atmos2_clear_compare_track(c.get()), 0);
  EXPECT_EQ(atmos2_get_compare_alignment_locked(c.get()), 1) << "the lock survives clearing";

  ASSERT_EQ(atmos2_load_compare_track(c.get(), b2.c_str(), &offset), 0);
  EXPECT_EQ(offset, 1000) << "locked values, the heads are not read";
  double confidence = 0;
  ASSERT_EQ(atmos2_get_compare_alignment(c.get(), &offset, &confidence), 0);
  EXPECT_NEAR(confidence, 1.0, 1e-9);

  ASSERT_EQ(atmos2_set_compare_alignment_locked(c.get(), 0), 0);
  ASSERT_EQ(atmos2_clear_compare_track(c.get()), 0);
  ASSERT_EQ(atmos2_load_compare_track(c.get(), b2.c_str(), &offset), 0);
  EXPECT_EQ(offset, 3000);
}

// Gains routing source channel i to bed slot slots[i].
std::vector<float> routing(std::initializer_list<int> slots) {
  std::vector<float> m(slots.size() * 12, 0.0f);
  int i = 0;
  for (int o : slots) m[size_t(i++) * 12 + size_t(o)] = 1.0f;
  return m;
}

TEST_F(CompareFixture, BsOwnPlanIsValidatedAndRendersB) {
  const auto a = vemra::test::noise(kRate, 2, 0.5, 9);
  auto c = idle_context(path("a.wav", 2, a));
  ASSERT_TRUE(c);
  const auto b_path = path("b.wav", 2, scaled(a, 0.5f));
  const auto to_centre = routing({2, 3});
  const double t[] = {0.0, 1.0};
  const std::vector<float> two(48, 0.0f);

  EXPECT_EQ(atmos2_set_compare_render_plan(c.get(), to_centre.data(), 2, nullptr, nullptr, 0, 24, 0, 0), -2);
  ASSERT_EQ(atmos2_load_compare_track(c.get(), b_path.c_str(), nullptr), 0);
  struct Case {
    const char* what;
    const float* matrix;
    uint32_t channels;
    const double* times;
    const float* matrices;
    uint32_t keyframes;
    size_t matrix_len, times_len, matrices_len;
    int32_t want;
  };
  const Case cases[] = {
      {"null matrix", nullptr, 2, nullptr, nullptr, 0, 24, 0, 0, -1},
      {"one keyframe", to_centre.data(), 2, t, two.data(), 1, 24, 1, 24, -1},
      {"keyframes without times", to_centre.data(), 2, nullptr, two.data(), 2, 24, 2, 48, -1},
      {"129 channels", to_centre.data(), 129, nullptr, nullptr, 0, 24, 0, 0, -1},
      {"short matrix", to_centre.data(), 2, nullptr, nullptr, 0, 23, 0, 0, -9},
      {"short matrices", to_centre.data(), 2, t, two.data(), 2, 24, 2, 47, -9},
      {"width differs", to_centre.data(), 1, nullptr, nullptr, 0, 24, 0, 0, -3},
      {"A renders no bed", to_centre.data(), 2, nullptr, nullptr, 0, 24, 0, 0, -6},
  };
  for (const auto& tc : cases)
    EXPECT_EQ(atmos2_set_compare_render_plan(c.get(), tc.matrix, tc.channels, tc.times, tc.matrices, tc.keyframes,
                                             tc.matrix_len, tc.times_len, tc.matrices_len),
              tc.want)
        << tc.what;
  EXPECT_EQ(atmos2_set_compare_render_plan(nullptr, to_centre.data(), 2, nullptr, nullptr, 0, 24, 0, 0), -1);

  const auto front = routing({0, 1});
  ASSERT_EQ(atmos2_set_render_matrix(c.get(), front.data(), 2, front.size()), 0);
  EXPECT_EQ(atmos2_replace_compare_render_plan(c.get(), to_centre.data(), 2, nullptr, nullptr, 0, 24, 0, 0), -6);
  ASSERT_EQ(atmos2_set_compare_render_plan(c.get(), to_centre.data(), 2, nullptr, nullptr, 0, 24, 0, 0), 0);
  EXPECT_EQ(atmos2_set_compare_render_plan(c.get(), to_centre.data(), 2, nullptr, nullptr, 0, 24, 0, 0), -5);
  EXPECT_EQ(atmos2_replace_compare_render_plan(c.get(), to_centre.data(), 1, nullptr, nullptr, 0, 24, 0, 0), -3);

  ASSERT_TRUE(eventually([&] { return atmos2_is_compare_ready(c.get()) == 1; }));
  ASSERT_TRUE(eventually([&] { return c->compare.decoded_frames() >= 4800; }));
  auto heard_a = pull_span(c.get(), 960, 480, 12);
  ASSERT_EQ(atmos2_set_active_source(c.get(), 1), 0);
  auto heard_b = pull_span(c.get(), 960, 480, 12);
  for (size_t k = 0; k < 960; ++k) {
    ASSERT_EQ(heard_a[k * 12 + 0], a[k * 2]);
    ASSERT_EQ(heard_a[k * 12 + 1], a[k * 2 + 1]);
    ASSERT_EQ(heard_a[k * 12 + 2], 0.0f);
    ASSERT_EQ(heard_b[k * 12 + 0], 0.0f);
    ASSERT_EQ(heard_b[k * 12 + 2], 0.5f * a[(960 + k) * 2]);
    ASSERT_EQ(heard_b[k * 12 + 3], 0.5f * a[(960 + k) * 2 + 1]);
  }
  // B's plan swapped for another: the next block of B goes to the new slots, on B's own timeline.
  const auto to_rear = routing({6, 7});
  ASSERT_EQ(atmos2_replace_compare_render_plan(c.get(), to_rear.data(), 2, nullptr, nullptr, 0, 24, 0, 0), 0);
  auto rear_b = pull_span(c.get(), 480, 480, 12);
  for (size_t k = 0; k < 480; ++k) {
    ASSERT_EQ(rear_b[k * 12 + 2], 0.0f);
    ASSERT_EQ(rear_b[k * 12 + 6], 0.5f * a[(1920 + k) * 2]);
    ASSERT_EQ(rear_b[k * 12 + 7], 0.5f * a[(1920 + k) * 2 + 1]);
  }
  ASSERT_EQ(atmos2_clear_compare_track(c.get()), 0);
  EXPECT_EQ(atmos2_replace_compare_render_plan(c.get(), to_rear.data(), 2, nullptr, nullptr, 0, 24, 0, 0), -2);
}

TEST_F(CompareFixture, LiveOutputSwitchesNudgesSeeksAndHandsOverWhilePlaying) {
  // The output's own thread runs the callback while every operation comes from this one.
  // Three seconds leave the next track plenty of time to be armed before this file ends.
  const auto a = vemra::test::noise(kRate * 3, 2, 0.5, 11);
  ContextPtr c(atmos2_create(path("a.wav", 2, a).c_str()));
  ASSERT_TRUE(c);
  atmos2_set_output_device(c.get(), "vemra-virtual");
  const auto b_path = path("b.wav", 2, with_lead(a, 200, 2));
  atmos2_play(c.get());
  ASSERT_TRUE(atmos2_is_playing(c.get()));
  int64_t offset = 0;
  ASSERT_EQ(atmos2_load_compare_track(c.get(), b_path.c_str(), &offset), 0);
  EXPECT_EQ(offset, 200);
  ASSERT_TRUE(eventually([&] { return atmos2_is_compare_ready(c.get()) == 1; }));
  EXPECT_EQ(atmos2_set_active_source(c.get(), 1), 0);
  EXPECT_EQ(atmos2_nudge_compare_offset(c.get(), -48, &offset), 0);
  EXPECT_EQ(offset, 152);
  EXPECT_TRUE(atmos2_is_playing(c.get())) << "a nudge keeps playing";
  atmos2_seek(c.get(), 0.25);
  EXPECT_TRUE(atmos2_is_playing(c.get()));
  ASSERT_TRUE(eventually([&] { return atmos2_is_compare_ready(c.get()) == 1; }));
  EXPECT_EQ(atmos2_set_active_source(c.get(), 0), 0);
  EXPECT_EQ(atmos2_clear_compare_track(c.get()), 0);

  // A next file staged during playback takes over where this one ends.
  const auto next = path("next.wav", 2, vemra::test::noise(kRate * 2, 2, 0.5, 12));
  ASSERT_EQ(atmos2_arm_next_track(c.get(), next.c_str(), 2.0, nullptr, 0, nullptr, nullptr, 0, 0, 0, 0), 0);
  ASSERT_TRUE(eventually([&] { return atmos2_consume_track_switched(c.get()); }));
  EXPECT_DOUBLE_EQ(atmos2_duration(c.get()), 2.0);
  EXPECT_EQ(c->seam.seam_offset(), 3 * kRate) << "the next file starts where the first one ends";
  EXPECT_FALSE(atmos2_has_next_track(c.get()));
  // B now aligns against the next file; the context is destroyed while both play.
  ASSERT_EQ(atmos2_load_compare_track(c.get(), b_path.c_str(), nullptr), 0);
}

}  // namespace
}  // namespace vemra::engine::test
