// The compare commands: the nudge arithmetic on its own, then every command through the registry.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "app/player/compare_nudge.h"
#include "app/player/player_commands.h"
#include "tests/support/quiet_player_bridges.h"
#include "tests/atmos/registry_calls.h"
#include "tests/support/test_support.h"

namespace vemra::app {
namespace {

using vemra::test::NoMotion;
using vemra::test::QuietSink;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(CompareNudge, MillisecondsToFrames) {
  struct Case {
    double ms, rate;
    std::optional<int64_t> frames;
  };
  const Case cases[] = {
      {0.4, 48000, 19},      // 19.2
      {0.0104, 48000, 0},    // 0.4992
      {-0.4, 48000, -19},
      {500, 1, 1},           // halves away from zero
      {-500, 1, -1},
      {1500, 1, 2},
      {-1500, 1, -2},
      {2400, 1, 2},
      {1000, 44100, 44100},
      {0, 96000, 0},
      {1e300, 48000, std::nullopt},  // no offset can hold it
      {-1e300, 48000, std::nullopt},
      {NAN, 48000, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(nudge_frames(c.ms, c.rate), c.frames) << c.ms << " ms at " << c.rate;
}

TEST(CompareNudge, RateFromTheCallerElseTheDefaultDevice) {
  int asked = 0;
  auto device = [&](atmos::Result<double> r) {
    return [&asked, r] {
      ++asked;
      return r;
    };
  };
  EXPECT_EQ(nudge_rate(44100.0, device(96000.0)), 44100.0);
  EXPECT_EQ(asked, 0);  // the device is read only when needed
  for (std::optional<double> unusable : {std::optional<double>(), std::optional<double>(0.0),
                                         std::optional<double>(-48000.0), std::optional<double>(INFINITY),
                                         std::optional<double>(NAN)})
    EXPECT_EQ(nudge_rate(unusable, device(96000.0)), 96000.0);
  EXPECT_EQ(asked, 5);
  EXPECT_EQ(nudge_rate(std::nullopt, device(atmos::Result<double>::failure("engine_get_device_sample_rate failed"))),
            std::nullopt);
  EXPECT_EQ(nudge_rate(std::nullopt, device(0.0)), std::nullopt);
}

TEST(CompareNudge, AlignmentReply) {
  const atmos::CompareAlignmentValue a{-42, 0.875};
  EXPECT_EQ(compare_alignment_json(a, true).dump(), R"({"offsetFrames":-42,"confidence":0.875,"locked":true})");
  EXPECT_EQ(compare_alignment_json(a, false)["locked"], false);
  EXPECT_EQ(compare_alignment_json(a, std::nullopt)["locked"], false);
}

fs::path noise_file(const fs::path& path, size_t delay) {
  test::WavSpec spec;
  spec.channels = 6;
  spec.bits = 32;
  spec.is_float = true;
  auto x = test::silence(delay, 6);
  auto n = test::noise(96000, 6, 0.25, 11);
  x.insert(x.end(), n.begin(), n.end());
  return test::write_wav(path, spec, x);
}

struct CompareCommands : ::testing::Test, RegistryCalls {
  test::TempDir dir;
  atmos::AtmosPlayer player;
  NoMotion motion;
  std::atomic<bool> enabled{false};
  std::atomic<int32_t> last_rc{0};
  void SetUp() override {
    player.init(std::make_shared<QuietSink>());
    register_player_commands(registry, player, motion, {enabled, last_rc});
  }
  void load_a_with_b() {
    ASSERT_EQ(call("player_set_engine", {{"kind", "engine2"}}), Json(nullptr));
    ASSERT_TRUE(call("player_load", {{"path", noise_file(dir / "a.wav", 0).string()}}).is_object());
    ASSERT_EQ(call("player_load_compare", {{"path", noise_file(dir / "b.wav", 250).string()}}), Json(250));
  }
};

TEST_F(CompareCommands, WithoutB) {
  EXPECT_EQ(error_of("player_load_compare", {{"path", "/x.wav"}}), "No audio file is loaded");
  EXPECT_EQ(error_of("player_clear_compare"), "No audio file is loaded");
  EXPECT_EQ(error_of("player_compare_lock_set", {{"locked", true}}),
            "set_compare_alignment_locked failed: No audio file is loaded");
  EXPECT_EQ(error_of("player_compare_nudge", {{"deltaMs", 1}, {"sampleRateHz", 48000}}),
            "nudge_compare_offset failed: No audio file is loaded");
  EXPECT_EQ(error_of("player_compare_nudge", {{"deltaMs", 0}, {"sampleRateHz", 48000}}), "no compare track loaded");
  for (const char* query : {"player_active_source", "player_compare_offset", "player_compare_lock_get",
                            "player_compare_ready"})
    EXPECT_EQ(call(query), Json(nullptr)) << query;
  EXPECT_THROW(registry.validate("player_set_active_source", {{"source", 2}}), ArgumentError);

  ASSERT_EQ(call("player_set_engine", {{"kind", "engine2"}}), Json(nullptr));
  ASSERT_TRUE(call("player_load", {{"path", noise_file(dir / "a.wav", 0).string()}}).is_object());
  EXPECT_EQ(error_of("player_set_active_source", {{"source", 1}}), "no compare track loaded");
  EXPECT_EQ(error_of("player_compare_nudge", {{"deltaMs", 1}, {"sampleRateHz", 48000}}), "no compare track loaded");
  EXPECT_EQ(call("player_compare_offset"), Json(nullptr));
  EXPECT_EQ(call("player_compare_lock_get"), Json(false));
  EXPECT_EQ(call("player_compare_ready"), Json(nullptr));
}

TEST_F(CompareCommands, LoadSwitchNudgeAndLock) {
  load_a_with_b();
  EXPECT_EQ(error_of("player_load_compare", {{"path", (dir / "b.wav").string()}}),
            "a compare track is already loaded; clear it first");
  auto offset = call("player_compare_offset");
  EXPECT_EQ(offset["offsetFrames"], 250);
  EXPECT_EQ(offset["locked"], false);

  // 0.4 ms at 48 kHz is 19.2 frames: moved by 19.
  auto nudged = call("player_compare_nudge", {{"deltaMs", 0.4}, {"sampleRateHz", 48000}});
  EXPECT_EQ(nudged["offsetFrames"], 269);
  EXPECT_EQ(nudged["confidence"], offset["confidence"]);
  // 0.0104 ms is 0 frames: only reads.
  EXPECT_EQ(call("player_compare_nudge", {{"deltaMs", 0.0104}, {"sampleRateHz", 48000}})["offsetFrames"], 269);
  EXPECT_EQ(call("player_compare_nudge", {{"deltaMs", -0.4}, {"sampleRateHz", 48000}})["offsetFrames"], 250);
  EXPECT_EQ(error_of("player_compare_nudge", {{"deltaMs", 1e300}, {"sampleRateHz", 48000}}),
            "compare nudge: delta out of range");
  EXPECT_EQ(call("player_compare_offset")["offsetFrames"], 250);

  EXPECT_EQ(call("player_compare_lock_set", {{"locked", true}}), Json(nullptr));
  EXPECT_EQ(call("player_compare_lock_get"), Json(true));
  EXPECT_EQ(call("player_compare_offset")["locked"], true);
  EXPECT_EQ(call("player_compare_lock_set", {{"locked", false}}), Json(nullptr));
  EXPECT_EQ(call("player_compare_lock_get"), Json(false));

  bool ready = false;
  for (int i = 0; i < 3000 && !ready; ++i) {
    ready = call("player_compare_ready") == Json(true);
    if (!ready) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(ready);
  EXPECT_EQ(call("player_set_active_source", {{"source", 1}}), Json(nullptr));
  EXPECT_EQ(call("player_active_source"), Json(1));
  EXPECT_EQ(call("player_set_active_source", {{"source", 0}}), Json(nullptr));
  EXPECT_EQ(call("player_active_source"), Json(0));

  EXPECT_EQ(call("player_clear_compare"), Json(nullptr));
  EXPECT_EQ(call("player_compare_offset"), Json(nullptr));
  EXPECT_EQ(call("player_compare_ready"), Json(nullptr));
}

// Without a rate from the page the default output's rate is used, or the nudge fails.
TEST_F(CompareCommands, NudgeAtTheDefaultDeviceRate) {
  load_a_with_b();
  auto device = atmos::get_device_sample_rate(std::nullopt);
  if (!device.ok()) {
    EXPECT_EQ(error_of("player_compare_nudge", {{"deltaMs", 1}, {"sampleRateHz", nullptr}}),
              "compare nudge: sample rate unavailable");
    EXPECT_EQ(error_of("player_compare_nudge", {{"deltaMs", 1}}), "compare nudge: sample rate unavailable");
    EXPECT_EQ(call("player_compare_offset")["offsetFrames"], 250);
    return;
  }
  const int64_t frames = std::llround(10.0 / 1000.0 * device.value());
  EXPECT_EQ(call("player_compare_nudge", {{"deltaMs", 10}, {"sampleRateHz", 0}})["offsetFrames"], 250 + frames);
}

}  // namespace
}  // namespace vemra::app
