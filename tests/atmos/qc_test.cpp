// vemra-qc loudness and render: offline, whole file, through the engine and the accumulator.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/test_support.h"
#include "vemra-engine/src/atmos/qc.h"
#include "vemra-engine/src/lufs/lufs_state.h"

namespace vemra::atmos {
namespace {

namespace fs = std::filesystem;

fs::path float_wav(const fs::path& path, uint16_t channels, uint32_t mask, const std::vector<float>& x) {
  test::WavSpec spec;
  spec.channels = channels;
  spec.bits = 32;
  spec.is_float = true;
  spec.extensible = channels > 2;
  spec.channel_mask = mask;
  return test::write_wav(path, spec, x);
}

TEST(Qc, LoudnessOfTheWholeFileEqualsMeasuringItsSamples) {
  test::TempDir dir;
  struct Case {
    uint16_t channels;
    uint32_t mask;
  };
  for (auto c : {Case{2, 0x3}, Case{6, 0x60F}}) {
    // Level changes so that gating, range and maxima all matter.
    std::vector<float> x = test::noise(48000 * 4, c.channels, 0.05, 11);
    auto loud = test::noise(48000 * 3, c.channels, 0.3, 12);
    x.insert(x.end(), loud.begin(), loud.end());
    auto path = float_wav(dir / ("p" + std::to_string(c.channels) + ".wav"), c.channels, c.mask, x);

    auto r = qc_loudness(path.string());
    ASSERT_TRUE(r.ok()) << r.error();
    const auto& j = r.value();
    // The engine widens a 5.1 file to its twelve-slot ring (six silent slots after the six).
    const uint32_t ring = c.channels == 6 ? 12 : c.channels;
    const size_t frames = x.size() / c.channels;
    std::vector<float> wide(frames * ring, 0.0f);
    for (size_t f = 0; f < frames; ++f)
      for (uint32_t ch = 0; ch < c.channels; ++ch) wide[f * ring + ch] = x[f * c.channels + ch];
    lufs::LufsState direct;
    for (size_t f = 0; f < frames; f += 8192)
      direct.ingest(wide.data() + f * ring, std::min<size_t>(8192, frames - f), ring, 48000);
    auto want = direct.snapshot();
    EXPECT_EQ(j["channels"], ring);
    EXPECT_EQ(j["sample_rate"], 48000);
    EXPECT_EQ(j["dirty"], false);
    EXPECT_EQ(j["dropped_frames"], 0);
    // Exactly, to the last bit: the engine drains whole 8192-frame chunks as this loop feeds
    // them, so the figures do not depend on how the threads happened to run.
    EXPECT_EQ(j, lufs::to_json(want));
    if (c.channels == 2) EXPECT_TRUE(j["integrated_rerender_5_1"].is_null());
    // Keys in the snapshot's order.
    EXPECT_EQ(j.begin().key(), "available");
    EXPECT_EQ((--j.end()).key(), "loudness_range_all_channels");
  }
}

TEST(Qc, RenderWritesFloatWavWithTrimClamped) {
  test::TempDir dir;
  auto x = test::sine(48000, 2, 48000, 1000, 0.25, 480);
  auto in = float_wav(dir / "in.wav", 2, 0x3, x);
  const fs::path out = dir / "out.wav";
  RenderOptions o;
  o.mode = 0;
  o.trim_db = 12;  // applies +6 dB
  o.limiter = false;
  auto st = qc_render(in.string(), out.string(), o);
  ASSERT_TRUE(st.ok()) << st.error();
  auto wav = test::read_wav(out);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->format_tag == 3 || wav->format_tag == 0xFFFE, true);
  EXPECT_EQ(wav->bits, 32);
  ASSERT_GE(wav->channels, 2);
  const size_t frames = wav->samples.size() / wav->channels;
  EXPECT_EQ(frames, 48000u);  // sample-complete
  float peak = 0;
  for (size_t f = 0; f < frames; ++f) peak = std::max(peak, std::fabs(wav->samples[f * wav->channels]));
  EXPECT_NEAR(peak, 0.25f * 1.9952623f, 2e-3);
}

TEST(Qc, MonoIsRenderedToBothSidesInTheStereoModes) {
  test::TempDir dir;
  auto x = test::sine(4800, 1, 48000, 1000, 0.25, 480);
  auto in = float_wav(dir / "mono.wav", 1, 0, x);
  for (uint32_t mode : {2u, 3u}) {
    SCOPED_TRACE(mode);
    const fs::path out = dir / ("out" + std::to_string(mode) + ".wav");
    RenderOptions o;
    o.mode = mode;
    auto st = qc_render(in.string(), out.string(), o);
    ASSERT_TRUE(st.ok()) << st.error();
    auto wav = test::read_wav(out);
    ASSERT_TRUE(wav);
    ASSERT_EQ(wav->channels, 2);
    ASSERT_EQ(wav->samples.size(), x.size() * 2);
    for (size_t f = 0; f < x.size(); ++f) {
      ASSERT_EQ(wav->samples[2 * f], x[f]) << f;
      ASSERT_EQ(wav->samples[2 * f + 1], x[f]) << f;
    }
  }
}

TEST(Qc, ErrorsAreOneLine) {
  test::TempDir dir;
  auto r = qc_loudness((dir / "missing.wav").string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().find('\n'), std::string::npos);
  auto st = qc_render((dir / "missing.wav").string(), (dir / "out.wav").string(), {});
  ASSERT_FALSE(st.ok());
  EXPECT_FALSE(fs::exists(dir / "out.wav"));
}

}  // namespace
}  // namespace vemra::atmos

namespace vemra::atmos {
namespace {

// A real broadcast WAV with chna and axml (objects and DirectSpeakers): the render plan is
// applied, so loudness and render see the twelve-slot bed.
const std::string kAdmMaster = std::string(VEMRA_TESTDATA_DIR) + "/ebu-adm-renderer/bwf/test_bwf.wav";

TEST(Qc, AdmMasterIsMeasuredAndRenderedOnTheBed) {
  auto r = qc_loudness(kAdmMaster);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value()["channels"], 12);
  EXPECT_EQ(r.value()["true_peak_per_channel"].size(), 12u);

  test::TempDir dir;
  auto st = qc_render(kAdmMaster, (dir / "bed.wav").string(), {});
  ASSERT_TRUE(st.ok()) << st.error();
  auto wav = test::read_wav(dir / "bed.wav");
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->channels, 12);
  EXPECT_EQ(wav->samples.size() / 12, 12000u);  // 0.25 s at 48 kHz
  // Rendered, not passed through: the elevated object reaches the height slots, which four
  // tracks played as they are would never feed.
  double height = 0;
  for (size_t i = 0; i < wav->samples.size(); i += 12)
    for (int c = 8; c < 12; ++c) height += double(wav->samples[i + c]) * wav->samples[i + c];
  EXPECT_GT(height, 1.0);

  RenderOptions stereo;
  stereo.mode = 3;
  ASSERT_TRUE(qc_render(kAdmMaster, (dir / "stereo.wav").string(), stereo).ok());
  auto two = test::read_wav(dir / "stereo.wav");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->channels, 2);
}

}  // namespace
}  // namespace vemra::atmos
