// Offline rendering for the QC tool: sample-complete, through the same callback.
#include <thread>

#include "tests/engine/harness.h"

namespace vemra::engine::test {
namespace {

TEST(Offline, RendersEveryFrameThroughThePlanIntoAWav) {
  TempDir dir;
  const uint32_t frames = 12345;  // not a multiple of any slice
  auto src = vemra::test::ramp(frames, 2);
  auto path = write_float_wav(dir, "in.wav", 2, 48000, src);
  const auto out_path = (dir / "out.wav").string();
  ContextPtr c(atmos2_create_offline(path.c_str(), out_path.c_str(), 0));
  ASSERT_TRUE(c);
  std::vector<float> m(24, 0.0f);
  m[0 * 12 + 0] = 0.5f;   // L → L
  m[1 * 12 + 1] = 0.5f;   // R → R
  m[0 * 12 + 11] = 0.25f;  // L → Rtr
  ASSERT_EQ(atmos2_set_render_matrix(c.get(), m.data(), 2, m.size()), 0);
  ASSERT_EQ(atmos2_run_offline(c.get()), 0);
  EXPECT_EQ(atmos2_rendered_frames(c.get()), frames);
  c.reset();  // closes the file
  auto wav = vemra::test::read_wav(out_path);
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->channels, 12);
  EXPECT_EQ(wav->sample_rate, 48000u);
  ASSERT_EQ(wav->samples.size(), size_t(frames) * 12);
  for (uint32_t k = 0; k < frames; ++k) {
    ASSERT_FLOAT_EQ(wav->samples[k * 12 + 0], src[k * 2] * 0.5f) << k;
    ASSERT_FLOAT_EQ(wav->samples[k * 12 + 1], src[k * 2 + 1] * 0.5f) << k;
    ASSERT_FLOAT_EQ(wav->samples[k * 12 + 11], src[k * 2] * 0.25f) << k;
    ASSERT_EQ(wav->samples[k * 12 + 5], 0.0f);
  }
}

// An object that jumps from L to R at 500 ms, keyed as the schedule builder keys a jump (the
// old position until 1 µs before, the new one from then on). The offline run pulls slices of
// 4096 frames, so the jump falls inside one; it must still land on frame 24000 exactly, and a
// keyframe inside a slice (the peak at 750 ms) must be reached at its own frame.
TEST(Offline, KeyframesInsideASliceTakeEffectAtTheirOwnFrame) {
  TempDir dir;
  const uint32_t frames = 48000;
  auto path = write_float_wav(dir, "in.wav", 1, 48000, std::vector<float>(frames, 0.5f));
  const auto out_path = (dir / "out.wav").string();
  ContextPtr c(atmos2_create_offline(path.c_str(), out_path.c_str(), 0));
  ASSERT_TRUE(c);
  const std::vector<double> times = {0.0, 0.5 - 1e-6, 0.5, 0.75, 1.0};
  std::vector<float> m(times.size() * 12, 0.0f);
  m[0 * 12 + 0] = 1;  // L
  m[1 * 12 + 0] = 1;  // L until just before the jump
  m[2 * 12 + 1] = 1;  // R from the jump
  m[3 * 12 + 1] = 1;  // R, with C rising to 1 at 750 ms and falling again
  m[3 * 12 + 2] = 1;
  m[4 * 12 + 1] = 1;
  ASSERT_EQ(atmos2_set_render_matrix(c.get(), m.data(), 1, 12), 0);
  ASSERT_EQ(atmos2_set_render_schedule(c.get(), times.data(), m.data(), uint32_t(times.size()), 1, times.size(),
                                       m.size()),
            0);
  ASSERT_EQ(atmos2_run_offline(c.get()), 0);
  c.reset();
  auto wav = vemra::test::read_wav(out_path);
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->samples.size(), size_t(frames) * 12);
  auto at = [&](uint32_t frame, int slot) { return wav->samples[size_t(frame) * 12 + slot]; };
  EXPECT_EQ(at(23999, 0), 0.5f);
  EXPECT_EQ(at(23999, 1), 0.0f);
  EXPECT_EQ(at(24000, 0), 0.0f);
  EXPECT_EQ(at(24000, 1), 0.5f);
  EXPECT_FLOAT_EQ(at(36000, 2), 0.5f);  // the peak, at its own frame
  for (uint32_t k : {30000u, 35000u, 37000u, 42000u}) {
    const double t = k / 48000.0;
    const double centre = t < 0.75 ? (t - 0.5) / 0.25 : (1.0 - t) / 0.25;
    EXPECT_NEAR(at(k, 2), 0.5 * centre, 1e-6) << k;
  }
}

TEST(Offline, StereoModeWritesTwoChannels) {
  TempDir dir;
  auto path = write_float_wav(dir, "in.wav", 6, 48000, vemra::test::noise(5000, 6, 0.1));
  const auto out_path = (dir / "out.wav").string();
  ContextPtr c(atmos2_create_offline(path.c_str(), out_path.c_str(), 0));
  ASSERT_TRUE(c);
  ASSERT_EQ(atmos2_set_render_mode(c.get(), 3), 0);
  ASSERT_EQ(atmos2_run_offline(c.get()), 0);
  c.reset();
  auto wav = vemra::test::read_wav(out_path);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->channels, 2);
  EXPECT_EQ(wav->samples.size(), 5000u * 2);
}

TEST(Offline, HeldForLoudnessNothingIsDroppedWhileAnotherThreadDrains) {
  TempDir dir;
  const uint32_t frames = 48000 * 4;  // more than the loudness ring holds
  auto src = vemra::test::noise(frames, 2, 0.2);
  auto path = write_float_wav(dir, "in.wav", 2, 48000, src);
  ContextPtr c(atmos2_create_offline(path.c_str(), nullptr, ATMOS2_OFFLINE_HOLD_FOR_LOUDNESS));
  ASSERT_TRUE(c);
  std::atomic<bool> done{false};
  std::vector<float> got;
  std::thread worker([&] {
    std::vector<float> buf(8192 * 12);
    for (;;) {
      bool last = done.load();
      uint32_t ch = 0, sr = 0;
      uint32_t n = atmos2_drain_samples(c.get(), buf.data(), 8192, &ch, &sr);
      got.insert(got.end(), buf.begin(), buf.begin() + size_t(n) * ch);
      if (n == 0 && last) break;
      if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_EQ(atmos2_run_offline(c.get()), 0);
  done = true;
  worker.join();
  EXPECT_EQ(atmos2_lufs_dropped_frames(c.get()), 0u);
  ASSERT_EQ(got.size(), src.size());
  EXPECT_EQ(got, src);
}

TEST(Offline, ALiveContextIsNotAnOfflineOne) {
  TempDir dir;
  auto path = write_float_wav(dir, "in.wav", 2, 48000, vemra::test::ramp(100, 2));
  ContextPtr c(atmos2_create(path.c_str()));
  ASSERT_TRUE(c);
  EXPECT_EQ(atmos2_run_offline(c.get()), -1);
  EXPECT_EQ(atmos2_create_offline(nullptr, nullptr, 0), nullptr);
}

}  // namespace
}  // namespace vemra::engine::test
