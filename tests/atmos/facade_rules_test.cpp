// Rules of the facade that need no file: texts, clamping, the observer's end detection.
#include <gtest/gtest.h>

#include <cmath>

#include "vemra-engine/src/atmos/atmos_player.h"
#include "vemra-engine/src/atmos/end_detector.h"

namespace vemra::atmos {
namespace {

TEST(FacadeRules, EngineKindTexts) {
  for (const char* t : {"avplayer", "AVPlayer", "AvPlayer"}) EXPECT_EQ(parse_engine_kind(t).value(), EngineKind::AvPlayer);
  for (const char* t : {"engine2", "Engine2", "engine-v2", "Engine v2"})
    EXPECT_EQ(parse_engine_kind(t).value(), EngineKind::Engine2);
  for (const char* t : {"auto", "ENGINE2", "", "engine v2"}) {
    auto r = parse_engine_kind(t);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::string("Unknown player engine: ") + t);
  }
}

TEST(FacadeRules, VolumeAndTrimClamping) {
  EXPECT_EQ(volume_value(150), 1.0f);
  EXPECT_EQ(volume_value(-3), 0.0f);
  EXPECT_FLOAT_EQ(volume_value(42), 0.42f);
  EXPECT_EQ(volume_value(NAN), 0.0f);
  EXPECT_NEAR(trim_gain(12), 1.9952623f, 1e-6);  // +6 dB at most
  EXPECT_NEAR(trim_gain(-40), 0.0630957f, 1e-6); // -24 dB at least
  EXPECT_FLOAT_EQ(trim_gain(0), 1.0f);
  EXPECT_FLOAT_EQ(trim_gain(NAN), 1.0f);
}

TEST(FacadeRules, NothingLoaded) {
  AtmosPlayer p;
  EXPECT_EQ(p.load("/nonexistent.wav").error(), "No app handle");
  EXPECT_EQ(p.play().error(), kNoFileLoaded);
  EXPECT_EQ(p.pause().error(), kNoFileLoaded);
  EXPECT_FALSE(p.lufs_snapshot().dirty);
  EXPECT_EQ(p.seek(-5).error(), kNoFileLoaded);
  EXPECT_TRUE(p.lufs_snapshot().dirty);  // marked before anything else
  EXPECT_EQ(p.set_volume(50).error(), kNoFileLoaded);
  EXPECT_EQ(p.set_output_trim_db(3).error(), kNoFileLoaded);
  EXPECT_EQ(p.set_output_limiter(true).error(), kNoFileLoaded);
  EXPECT_EQ(p.set_channel_mutes(1).error(), kNoFileLoaded);
  EXPECT_EQ(p.set_output_device(std::nullopt).error(), kNoFileLoaded);
  EXPECT_EQ(p.set_output_device(std::string("some-device")).error(), kNoFileLoaded);
  EXPECT_EQ(p.set_render_mode(1).error(), kNoFileLoaded);
  EXPECT_EQ(p.set_head_pose(0, 0, 0).error(), kNoFileLoaded);
  EXPECT_EQ(p.set_channel_test(32).error(), "slot 32 out of 0..31");
  EXPECT_EQ(p.set_channel_test(std::nullopt).error(), "atmos2_set_channel_test(-1) failed: rc=-1");
  EXPECT_EQ(p.set_channel_test(4).error(), "atmos2_set_channel_test(4) failed: rc=-1");
  EXPECT_EQ(p.render_mode(), 0u);
  EXPECT_EQ(p.clip_flags(), 0u);
  EXPECT_FALSE(p.meter_json());
  EXPECT_FALSE(p.analysis_json());
  EXPECT_FALSE(p.position());
  EXPECT_FALSE(p.is_playing());
  EXPECT_FALSE(p.channel_test_slot());
  EXPECT_FALSE(p.channel_test_width());
  EXPECT_FALSE(p.adm_visual());
  p.stop();  // never fails
  p.reset_lufs();
  EXPECT_FALSE(p.lufs_snapshot().dirty);
}

TEST(FacadeRules, Utf8Lossy) {
  EXPECT_EQ(utf8_lossy("plain"), "plain");
  EXPECT_EQ(utf8_lossy("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("\xC3"), "\xEF\xBF\xBD");           // cut short
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
}

// The observer's end rules, tick by tick (each tick is 250 ms).
TEST(FacadeRules, EndDetection) {
  struct Step {
    double pos;
    bool playing, switched, has_next;
  };
  auto run = [](double duration, const std::vector<Step>& steps, uint64_t id = 1) {
    EndDetector d;
    std::vector<bool> out;
    for (const auto& s : steps) out.push_back(d.tick({s.pos, duration, s.playing, s.switched, s.has_next, id}).ended);
    return out;
  };
  // Reaching the end raises "ended" once, however long it stays there.
  EXPECT_EQ(run(10, {{9.5, true, false, false}, {9.95, true, false, false}, {10, true, false, false}, {10, true, false, false}}),
            (std::vector<bool>{false, true, false, false}));
  // Not while paused, not with a next track staged.
  EXPECT_EQ(run(10, {{10, false, false, false}, {10, true, false, true}}), (std::vector<bool>{false, false}));
  // No "ended" in the switch tick nor the tick after it; the one after that may.
  EXPECT_EQ(run(10, {{10, true, true, false}, {10, true, false, false}, {10, true, false, false}}),
            (std::vector<bool>{false, false, true}));
  // Seeking back more than a second before the end allows a later "ended" for the same file.
  EXPECT_EQ(run(10, {{10, true, false, false}, {8.5, true, false, false}, {10, true, false, false}}),
            (std::vector<bool>{true, false, true}));
  // Backing off less than a second does not.
  EXPECT_EQ(run(10, {{10, true, false, false}, {9.5, true, false, false}, {10, true, false, false}}),
            (std::vector<bool>{true, false, false}));
  // Unknown duration never ends.
  EXPECT_EQ(run(0, {{0, true, false, false}}), (std::vector<bool>{false}));
}

TEST(FacadeRules, PlayingAndPausedEdges) {
  EndDetector d;
  auto a = d.tick({1, 10, true, false, false, 1});
  EXPECT_TRUE(a.playing && a.position && !a.paused);
  auto b = d.tick({1.25, 10, true, false, false, 1});
  EXPECT_TRUE(!b.playing && b.position);
  auto c = d.tick({1.25, 10, false, false, false, 1});
  EXPECT_TRUE(c.paused && !c.position);
  auto e = d.tick({1.25, 10, false, false, false, 1});
  EXPECT_FALSE(e.paused);
}

}  // namespace
}  // namespace vemra::atmos
