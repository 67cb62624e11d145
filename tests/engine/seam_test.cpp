// The gapless next-track seam inside a context: arming, the hand-over in the decode thread, the
// plan exchange at the seam frame, the switched signal, and what seeking forgets.
#include <cmath>

#include "tests/engine/harness.h"

namespace vemra::engine::test {
namespace {

constexpr uint32_t kRate = 48000;

// Gains routing source channel i to bed slot slots[i].
std::vector<float> routing(std::initializer_list<int> slots) {
  std::vector<float> m(slots.size() * 12, 0.0f);
  int i = 0;
  for (int o : slots) m[size_t(i++) * 12 + size_t(o)] = 1.0f;
  return m;
}

int32_t arm(Atmos2Context* c, const std::string& path, double duration, const std::vector<float>* plan = nullptr) {
  return atmos2_arm_next_track(c, path.c_str(), duration, plan ? plan->data() : nullptr, plan ? 2 : 0, nullptr,
                               nullptr, 0, plan ? plan->size() : 0, 0, 0);
}

TEST(TrackSeam, TwoSecondsBufferedSwitchExactlyTwoSecondsLaterWithTheNextPlanFromItsFirstFrame) {
  TempDir dir;
  const auto a = vemra::test::noise(kRate * 5 / 2, 2, 0.5, 1);  // 2.5 s, all of it fits the ring
  const auto b = vemra::test::noise(kRate, 2, 0.5, 2);
  auto c = idle_context(write_float_wav(dir, "a.wav", 2, kRate, a));
  ASSERT_TRUE(c);
  const auto b_path = write_float_wav(dir, "b.wav", 2, kRate, b);
  const auto front = routing({0, 1});
  const auto swapped = routing({1, 0});
  ASSERT_EQ(atmos2_set_render_matrix(c.get(), front.data(), 2, front.size()), 0);

  wait_for_ring(c.get(), uint32_t(a.size() / 2));
  pull_span(c.get(), kRate / 2, 4800, 12);  // 0.5 s played, 2 s buffered
  EXPECT_FALSE(atmos2_has_next_track(c.get()));
  ASSERT_EQ(arm(c.get(), b_path, 1.0, &swapped), 0);
  EXPECT_TRUE(atmos2_has_next_track(c.get()));
  const uint64_t seam = kRate / 2 + 2 * kRate;
  ASSERT_TRUE(eventually([&] { return c->seam.seam_frame() == seam; })) << c->seam.seam_frame();
  EXPECT_DOUBLE_EQ(atmos2_duration(c.get()), 1.0);
  EXPECT_EQ(arm(c.get(), b_path, 1.0), -2) << "the staged file is already being decoded";

  // Slices of 700 frames: one of them straddles the seam.
  std::vector<float> out;
  uint64_t pos = kRate / 2;
  bool switched_early = false;
  while (pos < seam) {
    const uint32_t n = uint32_t(std::min<uint64_t>(700, seam + 2000 - pos));
    wait_for_ring(c.get(), n);
    switched_early |= atmos2_consume_track_switched(c.get());
    auto part = pull(c.get(), n, 12);
    out.insert(out.end(), part.begin(), part.end());
    pos += n;
  }
  EXPECT_FALSE(switched_early);
  EXPECT_FALSE(atmos2_has_next_track(c.get()));
  EXPECT_TRUE(atmos2_consume_track_switched(c.get()));
  EXPECT_FALSE(atmos2_consume_track_switched(c.get())) << "once per seam";
  EXPECT_EQ(arm(c.get(), b_path, 1.0), 0) << "the next seam can be staged";
  EXPECT_DOUBLE_EQ(atmos2_position(c.get()), double(pos - seam) / kRate) << "position restarts with the next file";

  // A through the front pair, then B with its channels swapped, without a gap.
  const size_t first = kRate / 2;
  for (size_t k = 0; k < out.size() / 12; ++k) {
    const size_t f = first + k;
    float left, right;
    if (f < seam) {
      left = a[f * 2];
      right = a[f * 2 + 1];
    } else {
      left = b[(f - seam) * 2 + 1];
      right = b[(f - seam) * 2];
    }
    ASSERT_EQ(out[k * 12], left) << "frame " << f;
    ASSERT_EQ(out[k * 12 + 1], right) << "frame " << f;
  }
}

TEST(TrackSeam, ArmingChecksItsArguments) {
  TempDir dir;
  auto c = idle_context(write_float_wav(dir, "a.wav", 2, kRate, vemra::test::noise(kRate, 2, 0.5, 1)));
  ASSERT_TRUE(c);
  const auto next = write_float_wav(dir, "n.wav", 2, kRate, vemra::test::noise(kRate, 2, 0.5, 2));
  const auto m = routing({0, 1});
  const double t[] = {0.0, 1.0};
  const std::vector<float> two(48, 0.0f);
  EXPECT_EQ(atmos2_arm_next_track(nullptr, next.c_str(), 1, nullptr, 0, nullptr, nullptr, 0, 0, 0, 0), -1);
  EXPECT_EQ(atmos2_arm_next_track(c.get(), "", 1, nullptr, 0, nullptr, nullptr, 0, 0, 0, 0), -1);
  EXPECT_EQ(atmos2_arm_next_track(c.get(), nullptr, 1, nullptr, 0, nullptr, nullptr, 0, 0, 0, 0), -1);
  EXPECT_EQ(atmos2_arm_next_track(c.get(), next.c_str(), 1, m.data(), 2, t, two.data(), 1, 24, 1, 24), -1);
  EXPECT_EQ(atmos2_arm_next_track(c.get(), next.c_str(), 1, m.data(), 2, nullptr, nullptr, 0, 23, 0, 0), -9);
  EXPECT_EQ(atmos2_arm_next_track(c.get(), next.c_str(), 1, m.data(), 1, nullptr, nullptr, 0, 24, 0, 0), -3);
  EXPECT_FALSE(atmos2_has_next_track(c.get())) << "a refused arming stages nothing";
  EXPECT_EQ(atmos2_arm_next_track(c.get(), next.c_str(), 1, m.data(), 2, t, two.data(), 2, 24, 2, 48), 0);
  EXPECT_TRUE(c->seam.pending_ready());
  EXPECT_EQ(arm(c.get(), next, 1.0), 0) << "without a plan the next file keeps the current one";
  EXPECT_FALSE(c->seam.pending_ready());
  EXPECT_EQ(c->seam.expected_generation(), 2u);
}

TEST(TrackSeam, SeekForgetsAStagedTrackAndCompareLoadsOnlyWithoutOne) {
  TempDir dir;
  const auto a = vemra::test::noise(kRate, 2, 0.5, 1);
  auto c = idle_context(write_float_wav(dir, "a.wav", 2, kRate, a));
  ASSERT_TRUE(c);
  const auto next = write_float_wav(dir, "n.wav", 2, kRate, vemra::test::noise(kRate, 2, 0.5, 2));
  const auto b = write_float_wav(dir, "b.wav", 2, kRate, a);
  ASSERT_EQ(arm(c.get(), next, 1.0), 0);
  int64_t offset = 5;
  EXPECT_EQ(atmos2_load_compare_track(c.get(), b.c_str(), &offset), -3);
  EXPECT_EQ(offset, 0);

  atmos2_seek(c.get(), 0.5);
  EXPECT_FALSE(atmos2_has_next_track(c.get()));
  EXPECT_FALSE(atmos2_consume_track_switched(c.get()));
  EXPECT_DOUBLE_EQ(atmos2_position(c.get()), 0.5);
  // The rest of A plays out and nothing follows it.
  ASSERT_TRUE(eventually([&] { return c->decode_exited.load(); }));
  EXPECT_EQ(c->ring.used(), kRate / 2);
  EXPECT_EQ(c->seam.seam_frame(), 0u);

  EXPECT_EQ(atmos2_load_compare_track(c.get(), b.c_str(), &offset), 0);
}

TEST(TrackSeam, AnUnreadableNextFileEndsPlaybackWithTheCurrentOne) {
  TempDir dir;
  const auto a = vemra::test::noise(kRate / 4, 2, 0.5, 1);
  auto c = idle_context(write_float_wav(dir, "a.wav", 2, kRate, a));
  ASSERT_TRUE(c);
  ASSERT_EQ(arm(c.get(), (dir / "gone.wav").string(), 1.0), 0);
  wait_for_ring(c.get(), kRate / 4);
  auto out = pull_span(c.get(), kRate / 4, 4000, 2);
  ASSERT_TRUE(eventually([&] { return c->decode_exited.load(); }));
  EXPECT_FALSE(atmos2_has_next_track(c.get()));
  EXPECT_EQ(c->ring.used(), 0u);
  EXPECT_EQ(out, a);
}

TEST(TrackSeam, OfflineRenderPlaysBothFilesBackToBack) {
  TempDir dir;
  const auto a = vemra::test::noise(kRate / 2, 2, 0.5, 1);
  const auto b = vemra::test::noise(kRate / 3, 2, 0.5, 2);
  const auto out_path = (dir / "out.wav").string();
  ContextPtr c(atmos2_create_offline(write_float_wav(dir, "a.wav", 2, kRate, a).c_str(), out_path.c_str(), 0));
  ASSERT_TRUE(c);
  ASSERT_EQ(arm(c.get(), write_float_wav(dir, "b.wav", 2, kRate, b), 0.0), 0);
  ASSERT_EQ(atmos2_run_offline(c.get()), 0);
  EXPECT_TRUE(atmos2_consume_track_switched(c.get()));
  EXPECT_DOUBLE_EQ(atmos2_duration(c.get()), 0.5) << "a duration of 0 keeps the current one";
  c.reset();
  auto wav = vemra::test::read_wav(out_path);
  ASSERT_TRUE(wav);
  auto want = a;
  want.insert(want.end(), b.begin(), b.end());
  ASSERT_EQ(wav->samples.size(), want.size());
  EXPECT_EQ(wav->samples, want);
}

}  // namespace
}  // namespace vemra::engine::test
