// Compare track B through the facade: loading against A, readiness, switching, nudging, locking.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "tests/support/quiet_player_bridges.h"
#include "tests/support/test_support.h"
#include "vemra-engine/src/atmos/atmos_player.h"
#include "vemra-engine/src/atmos/plan_handover.h"

namespace vemra::atmos {
namespace {

using vemra::test::QuietSink;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Noise in `channels` channels at 48 kHz, delayed by `delay` silent frames.
fs::path noise_file(const fs::path& path, uint16_t channels, size_t delay, double seconds = 2) {
  test::WavSpec spec;
  spec.channels = channels;
  spec.bits = 32;
  spec.is_float = true;
  auto x = test::silence(delay, channels);
  auto n = test::noise(size_t(seconds * 48000), channels, 0.25, 7);
  x.insert(x.end(), n.begin(), n.end());
  return test::write_wav(path, spec, x);
}

using vemra::test::eventually;

struct FacadeCompare : ::testing::Test {
  test::TempDir dir;
  AtmosPlayer player;
  fs::path a, b;
  void SetUp() override {
    player.init(std::make_shared<QuietSink>());
    a = noise_file(dir / "a.wav", 6, 0);
    b = noise_file(dir / "b.wav", 6, 100);  // A's frame f is B's frame f + 100
  }
};

TEST_F(FacadeCompare, NeedsEngine2AndALoadedFile) {
  auto expect_refused = [&](const std::string& why) {
    EXPECT_EQ(player.load_compare_track(b.string()).error(), why);
    EXPECT_EQ(player.clear_compare_track().error(), why);
    EXPECT_EQ(player.set_active_source(1).error(), why);
    EXPECT_EQ(player.nudge_compare_offset(5).error(), "nudge_compare_offset failed: " + why);
    EXPECT_EQ(player.set_compare_alignment_locked(true).error(), "set_compare_alignment_locked failed: " + why);
    EXPECT_FALSE(player.is_compare_ready());
    EXPECT_FALSE(player.get_active_source());
    EXPECT_FALSE(player.get_compare_alignment());
    EXPECT_FALSE(player.compare_alignment_locked());
  };
  expect_refused(kNoFileLoaded);
  player.set_engine(EngineKind::AvPlayer);
  ASSERT_TRUE(player.load(a.string()).ok());
  expect_refused(kNeedsEngine2);
}

TEST_F(FacadeCompare, LoadRefusals) {
  player.set_engine(EngineKind::Engine2);
  ASSERT_TRUE(player.load(a.string()).ok());
  EXPECT_EQ(player.load_compare_track(std::string("b\0.wav", 6)).error(), kNulByte);
  EXPECT_EQ(player.load_compare_track("").error(), "no A track loaded");
  EXPECT_EQ(player.load_compare_track(a.string()).error(), "B probe or alignment failed");
  EXPECT_EQ(player.load_compare_track((dir / "missing.wav").string()).error(), "B probe or alignment failed");
  auto stereo = noise_file(dir / "stereo.wav", 2, 0);
  EXPECT_EQ(player.load_compare_track(stereo.string()).error(),
            "B format mismatch (sample rate or channels differ from A)");
  ASSERT_TRUE(player.load_compare_track(b.string()).ok());
  EXPECT_EQ(player.load_compare_track(b.string()).error(), "a compare track is already loaded; clear it first");
  EXPECT_TRUE(player.clear_compare_track().ok());
  EXPECT_TRUE(player.load_compare_track(b.string()).ok());
}

TEST_F(FacadeCompare, AlignSwitchNudgeAndLock) {
  player.set_engine(EngineKind::Engine2);
  ASSERT_TRUE(player.load(a.string()).ok());
  // Nothing to act on before B is loaded.
  EXPECT_EQ(player.set_active_source(1).error(), kNoCompareTrack);
  EXPECT_EQ(player.nudge_compare_offset(3).error(), kNoCompareTrack);
  EXPECT_EQ(player.set_compare_alignment_locked(true).error(), kNoCompareTrack);
  EXPECT_EQ(player.compare_alignment_locked(), false);
  EXPECT_FALSE(player.is_compare_ready());

  auto offset = player.load_compare_track(b.string());
  ASSERT_TRUE(offset.ok()) << offset.error();
  EXPECT_EQ(offset.value(), 100);
  auto alignment = player.get_compare_alignment();
  ASSERT_TRUE(alignment);
  EXPECT_EQ(alignment->offset_frames, 100);
  EXPECT_GT(alignment->confidence, 0.5);

  ASSERT_TRUE(eventually([&] { return player.is_compare_ready() == true; }));
  EXPECT_EQ(player.get_active_source(), 0);
  EXPECT_TRUE(player.set_active_source(1).ok());
  EXPECT_EQ(player.get_active_source(), 1);
  EXPECT_TRUE(player.set_active_source(0).ok());
  EXPECT_EQ(player.get_active_source(), 0);

  auto nudged = player.nudge_compare_offset(-19);
  ASSERT_TRUE(nudged.ok()) << nudged.error();
  EXPECT_EQ(nudged.value(), 81);
  EXPECT_EQ(player.get_compare_alignment()->offset_frames, 81);

  EXPECT_TRUE(player.set_compare_alignment_locked(true).ok());
  EXPECT_EQ(player.compare_alignment_locked(), true);
  EXPECT_TRUE(player.set_compare_alignment_locked(false).ok());
  EXPECT_EQ(player.compare_alignment_locked(), false);

  ASSERT_TRUE(player.clear_compare_track().ok());
  EXPECT_FALSE(player.is_compare_ready());
  EXPECT_FALSE(player.get_compare_alignment());
  EXPECT_FALSE(player.get_active_source());
}

// An ADM B gets its own plan: the same master under another name aligns at 0 and can be heard.
TEST_F(FacadeCompare, AdmMasterAgainstItself) {
  const fs::path adm = fs::path(VEMRA_TESTDATA_DIR) / "ebu-adm-renderer/bwf/test_bwf.wav";
  const fs::path copy = dir / "copy.wav";
  fs::copy_file(adm, copy);
  player.set_engine(EngineKind::Engine2);
  ASSERT_TRUE(player.load(adm.string()).ok());
  auto offset = player.load_compare_track(copy.string());
  ASSERT_TRUE(offset.ok()) << offset.error();
  EXPECT_EQ(offset.value(), 0);
  ASSERT_TRUE(eventually([&] { return player.is_compare_ready() == true; }));
  EXPECT_TRUE(player.set_active_source(1).ok());
  EXPECT_EQ(player.get_active_source(), 1);
}

// B's plan as the engine takes it: four channels widened to the twelve-wide ring.
TEST_F(FacadeCompare, PlanForB) {
  const std::string adm = std::string(VEMRA_TESTDATA_DIR) + "/ebu-adm-renderer/bwf/test_bwf.wav";
  auto plan = compare_engine_plan(adm, 4);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->width, 12u);
  ASSERT_EQ(plan->matrix.size(), 12u * 12u);
  float real = 0, padding = 0;
  for (size_t i = 0; i < plan->matrix.size(); ++i) (i < 4 * 12 ? real : padding) += std::fabs(plan->matrix[i]);
  EXPECT_GT(real, 0.0f);
  EXPECT_EQ(padding, 0.0f);
  if (plan->times.empty()) {
    EXPECT_TRUE(plan->matrices.empty());
  } else {
    EXPECT_GT(plan->times.size(), 1u);
    EXPECT_EQ(plan->matrices.size(), plan->times.size() * 12 * 12);
  }
  EXPECT_FALSE(compare_engine_plan(a.string(), 6));  // plain PCM has no plan
  EXPECT_FALSE(compare_engine_plan(adm, 0));         // the probe failed
}

}  // namespace
}  // namespace vemra::atmos
