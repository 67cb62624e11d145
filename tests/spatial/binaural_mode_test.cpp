// The binaural modes through the whole engine: a 7.1.4 bed rendered offline to two ears.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "native/engine/atmos2.h"
#include "native/spatial/binaural_spatial_renderer.h"
#include "tests/support/test_support.h"

namespace {

using namespace vemra::test;

constexpr uint16_t kSlots = 12;
constexpr int kRate = 48000;

// Noise in one slot of a twelve-channel bed, silence elsewhere.
std::string write_bed_with_slot(const TempDir& dir, int slot) {
  const size_t frames = kRate;
  auto mono = noise(frames, 1, 0.25, 7);
  std::vector<float> bed(frames * kSlots, 0.0f);
  for (size_t f = 0; f < frames; ++f) bed[f * kSlots + slot] = mono[f];
  WavSpec spec;
  spec.channels = kSlots;
  spec.bits = 32;
  spec.is_float = true;
  return write_wav(dir / ("slot" + std::to_string(slot) + ".wav"), spec, bed).string();
}

struct Ears {
  uint16_t channels = 0;
  double left_db = 0, right_db = 0;
};

Ears render(const std::string& in, const std::string& out, uint32_t mode, float yaw = 0) {
  Atmos2Context* ctx = atmos2_create_offline(in.c_str(), out.c_str(), 0);
  EXPECT_NE(ctx, nullptr);
  if (!ctx) return {};
  EXPECT_EQ(atmos2_set_render_mode(ctx, mode), 0);
  if (yaw != 0) EXPECT_EQ(atmos2_set_head_pose(ctx, yaw, 0, 0), 0);
  EXPECT_EQ(atmos2_run_offline(ctx), 0);
  atmos2_destroy(ctx);
  auto wav = read_wav(out);
  EXPECT_TRUE(wav);
  if (!wav) return {};
  Ears e;
  e.channels = wav->channels;
  double l = 0, r = 0;
  for (size_t i = 0; i + 1 < wav->samples.size(); i += wav->channels) {
    l += double(wav->samples[i]) * wav->samples[i];
    r += double(wav->samples[i + 1]) * wav->samples[i + 1];
  }
  e.left_db = 10 * std::log10(l + 1e-30);
  e.right_db = 10 * std::log10(r + 1e-30);
  return e;
}

class BinauralMode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vemra::spatial::install_binaural_renderer(); }
  TempDir dir;
};

TEST_F(BinauralMode, FrontLeftSpeakerIsLouderInTheLeftEarInBothBinauralModes) {
  const std::string in = write_bed_with_slot(dir, 0);
  for (uint32_t mode : {1u, 2u}) {
    Ears e = render(in, (dir / "out.wav").string(), mode);
    EXPECT_EQ(e.channels, 2) << mode;
    EXPECT_GT(e.left_db - e.right_db, 3.0) << mode;
  }
}

TEST_F(BinauralMode, CentreSpeakerReachesBothEarsEqually) {
  Ears e = render(write_bed_with_slot(dir, 2), (dir / "out.wav").string(), 2);
  EXPECT_NEAR(e.left_db, e.right_db, 0.5);
}

TEST_F(BinauralMode, HeadTurnedTowardsTheLeftSpeakerBringsItToTheFront) {
  // Slot L sits at 30 degrees to the left; a head turned the same way faces it.
  const std::string in = write_bed_with_slot(dir, 0);
  Ears straight = render(in, (dir / "a.wav").string(), 2);
  Ears turned = render(in, (dir / "b.wav").string(), 2, -30.0f);
  EXPECT_GT(straight.left_db - straight.right_db, 3.0);
  EXPECT_NEAR(turned.left_db, turned.right_db, 1.0);
}

TEST_F(BinauralMode, StereoDownmixIsNotTheBinauralRender) {
  const std::string in = write_bed_with_slot(dir, 2);
  Ears downmix = render(in, (dir / "a.wav").string(), 3);
  Ears binaural = render(in, (dir / "b.wav").string(), 2);
  EXPECT_EQ(downmix.channels, 2);
  EXPECT_GT(std::abs(downmix.left_db - binaural.left_db), 0.1);
}

}  // namespace
