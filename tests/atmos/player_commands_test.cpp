// The player commands through the registry, with a head-tracker bridge that records calls.
#include <gtest/gtest.h>

#include "app/player/player_commands.h"
#include "tests/atmos/registry_calls.h"

namespace vemra::app {
namespace {

class FakeMotion : public MotionBridge {
 public:
  int32_t start(void*) override {
    ++starts;
    return start_rc;
  }
  void stop() override { ++stops; }
  int32_t auth_rc() override { return auth; }
  int starts = 0, stops = 0;
  int32_t start_rc = 0, auth = 0;
};

struct Commands : ::testing::Test, RegistryCalls {
  atmos::AtmosPlayer player;
  FakeMotion motion;
  std::atomic<bool> enabled{true};
  std::atomic<int32_t> last_rc{0};
  void SetUp() override { register_player_commands(registry, player, motion, {enabled, last_rc}); }
};

TEST_F(Commands, UnknownEngineStopsTheBridgeAndFails) {
  EXPECT_EQ(error_of("player_set_engine", {{"kind", "auto"}}), "Unknown player engine: auto");
  EXPECT_EQ(motion.stops, 1);
  EXPECT_EQ(call("player_set_engine", {{"kind", "engine2"}}), Json(nullptr));
  EXPECT_EQ(player.engine(), atmos::EngineKind::Engine2);
  EXPECT_EQ(motion.starts, 0);  // render mode is not Spatial Audio
}

TEST_F(Commands, NothingLoaded) {
  // Aligning a compare track reads and correlates both heads: never on the main loop.
  EXPECT_EQ(registry.exec("player_load_compare"), Exec::Worker);
  EXPECT_EQ(registry.exec("player_clear_compare"), Exec::MainLoop);
  EXPECT_EQ(error_of("player_play"), "No audio file is loaded");
  EXPECT_EQ(error_of("player_seek", {{"position", -5}}), "No audio file is loaded");
  EXPECT_EQ(error_of("player_set_volume", {{"volume", 150}}), "No audio file is loaded");
  EXPECT_EQ(error_of("player_set_output_device", {{"uid", nullptr}}), "No audio file is loaded");
  EXPECT_EQ(error_of("player_channel_test", {{"slot", nullptr}}), "atmos2_set_channel_test(-1) failed: rc=-1");
  EXPECT_EQ(error_of("player_load", {{"path", "/x.wav"}}), "No app handle");
  EXPECT_EQ(call("player_position"), Json(nullptr));
  EXPECT_EQ(call("player_is_playing"), Json(false));
  EXPECT_EQ(call("player_get_render_mode"), Json(0));
  EXPECT_EQ(call("player_get_clip_flags"), Json(0));
  EXPECT_EQ(call("player_meter_json"), Json(nullptr));
  EXPECT_EQ(call("player_channel_test_slot"), Json(nullptr));
  EXPECT_EQ(call("player_adm_visual"), Json(nullptr));
  auto snap = call("player_lufs_snapshot");
  EXPECT_EQ(snap["available"], false);
  EXPECT_TRUE(snap["dirty"].get<bool>());  // the seek above marked it
  EXPECT_EQ(call("player_reset_lufs"), Json(nullptr));
  EXPECT_FALSE(call("player_lufs_snapshot")["dirty"].get<bool>());
  EXPECT_EQ(call("player_stop"), Json(nullptr));
  EXPECT_EQ(motion.stops, 3);  // set_output_device, load and stop each stop the bridge first
  // Out-of-range slots never reach the operation.
  EXPECT_THROW(registry.validate("player_channel_test", {{"slot", 32}}), ArgumentError);
}

TEST_F(Commands, HeadTracking) {
  auto status = call("player_head_tracking_status");
  EXPECT_EQ(status, (Json{{"enabled", true}, {"status", "off"}, {"lastStartRc", 0}}));
  EXPECT_EQ(call("player_set_head_tracking_enabled", {{"enabled", false}}), Json(nullptr));
  EXPECT_FALSE(enabled.load());
  EXPECT_EQ(motion.stops, 1);
  EXPECT_EQ(call("player_head_tracking_status")["enabled"], false);
}

TEST_F(Commands, SampleRateStatusWithoutAReadableDevice) {
  auto s = call("player_sample_rate_status", {{"fileSr", 48000}, {"uid", "no-such-device-uid"}});
  EXPECT_EQ(s, (Json{{"deviceSr", nullptr}, {"matched", true}}));
}

TEST_F(Commands, DeviceListWithChannels) {
  std::string text;
  try {
    text = call("player_list_output_devices_with_channels").get<std::string>();
  } catch (const CommandError& e) {
    GTEST_SKIP() << e.value.dump();
  }
  auto list = nlohmann::json::parse(text);
  ASSERT_TRUE(list.is_array());
  for (auto& d : list) {
    ASSERT_TRUE(d.contains("outputChannels"));
    if (!d["outputChannels"].is_null()) {
      EXPECT_GE(d["outputChannels"].get<int>(), 2);
    }
  }
}

}  // namespace
}  // namespace vemra::app
