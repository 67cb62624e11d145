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
