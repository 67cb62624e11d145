// A compressed surround stream is decoded straight to the twelve-slot bed.
#include <cstdlib>

#include "tests/engine/harness.h"

namespace vemra::engine::test {
namespace {

TEST(Compressed, FiveOneEac3LandsOnTheBedSlotsOfItsChannels) {
  TempDir dir;
  // 5.1 (side) with signal on front left and left surround only.
  const uint32_t frames = 48000;
  std::vector<float> pcm(size_t(frames) * 6, 0.0f);
  auto tone = vemra::test::sine(frames, 1, 48000, 440, 0.4, 480);
  for (uint32_t k = 0; k < frames; ++k) {
    pcm[k * 6 + 0] = tone[k];
    pcm[k * 6 + 4] = tone[k];
  }
  vemra::test::WavSpec spec;
  spec.channels = 6;
  spec.bits = 32;
  spec.is_float = true;
  spec.extensible = true;
  spec.channel_mask = 0x60F;  // FL FR FC LFE SL SR
  auto wav = vemra::test::write_wav(dir / "in.wav", spec, pcm);
  const auto ec3 = (dir / "in.mp4").string();
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -i '" + wav.string() + "' -c:a eac3 -b:a 384k '" + ec3 + "'";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "ffmpeg could not encode E-AC-3";

  auto c = manual_context(ec3, 24000);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->source_is_lpcm);
  EXPECT_EQ(c->source_channels, 12u);
  wait_for_ring(c.get(), 24000);
  pull(c.get(), 4096, 12);
  pull(c.get(), 4096, 12);  // past the codec's start-up
  for (int slot = 0; slot < 12; ++slot) {
    const float peak = c->peak[slot].load();
    if (slot == 0 || slot == 4)
      EXPECT_GT(peak, 0.2f) << slot;
    else
      EXPECT_LT(peak, 0.02f) << slot;
  }
}

}  // namespace
}  // namespace vemra::engine::test
