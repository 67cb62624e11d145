// Real-time playback through a real output (the Virtual device, or PipeWire when it runs):
// transport, seeking, end of file, device moves and plan replacement under a live callback.
#include <cmath>
#include <cstdlib>

#include "native/output/output_unit.h"
#include "tests/engine/harness.h"

namespace vemra::engine::test {
namespace {

ContextPtr live_context(const std::string& path, const char* device = "vemra-virtual") {
  ContextPtr c(atmos2_create(path.c_str()));
  if (c && device) atmos2_set_output_device(c.get(), device);
  return c;
}

TEST(Transport, TwelveChannelsPlayOnTheVirtualDeviceAndPauseHolds) {
  TempDir dir;
  auto path = write_float_wav(dir, "bed.wav", 12, 48000, vemra::test::noise(48000 * 2, 12, 0.1));
  auto c = live_context(path);
  ASSERT_TRUE(c);
  EXPECT_NEAR(atmos2_duration(c.get()), 2.0, 1e-9);
  EXPECT_EQ(c->device_uid, "vemra-virtual");
  EXPECT_FALSE(atmos2_is_playing(c.get()));
  atmos2_play(c.get());
  EXPECT_TRUE(atmos2_is_playing(c.get()));
  ASSERT_TRUE(eventually([&] { return atmos2_position(c.get()) >= 0.25; }));
  atmos2_pause(c.get());
  EXPECT_FALSE(atmos2_is_playing(c.get()));
  const double held = atmos2_position(c.get());
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(atmos2_position(c.get()), held);
  char* m = atmos2_get_meter_json(c.get());
  EXPECT_NE(std::string(m).find("\"mode\":\"multichannel\""), std::string::npos);
  free(m);
}

TEST(Transport, TheDefaultDevicePlays) {
  // PipeWire's default sink when a server runs, else the Virtual device.
  TempDir dir;
  auto c = live_context(write_float_wav(dir, "st.wav", 2, 48000, vemra::test::noise(48000, 2, 0.1)), nullptr);
  ASSERT_TRUE(c);
  atmos2_play(c.get());
  ASSERT_TRUE(atmos2_is_playing(c.get()));
  EXPECT_TRUE(eventually([&] { return atmos2_position(c.get()) >= 0.2; }));
}

TEST(Transport, SeekTargets) {
  TempDir dir;
  auto path = write_float_wav(dir, "st.wav", 2, 48000, vemra::test::ramp(48000, 2));
  auto c = live_context(path);
  ASSERT_TRUE(c);
  struct Case {
    double target, want;
  };
  const Case cases[] = {{0.5, 0.5}, {NAN, 0}, {-1, 0}, {INFINITY, 0}, {7.0, 1.0}, {0.25, 0.25}};
  for (const auto& tc : cases) {
    atmos2_seek(c.get(), tc.target);
    EXPECT_DOUBLE_EQ(atmos2_position(c.get()), tc.want) << tc.target;
    EXPECT_FALSE(atmos2_is_playing(c.get()));  // a paused context stays paused
  }
  // From 0.25 s the first decoded frame is programme frame 12 000.
  wait_for_ring(c.get(), 1);
  const auto src = vemra::test::ramp(48000, 2);
  std::vector<float> head(2 * 4);
  ASSERT_EQ(c->ring.read(head.data(), 4), 4u);
  EXPECT_EQ(head[0], src[12000 * 2]);
  EXPECT_EQ(head[1], src[12000 * 2 + 1]);
}

TEST(Transport, SeekPastTheEndDecodesNothing) {
  TempDir dir;
  auto c = live_context(write_float_wav(dir, "st.wav", 2, 48000, vemra::test::ramp(24000, 2)));
  ASSERT_TRUE(c);
  atmos2_seek(c.get(), 99.0);
  EXPECT_DOUBLE_EQ(atmos2_position(c.get()), 0.5);
  ASSERT_TRUE(eventually([&] { return c->decode_exited.load(); }));
  EXPECT_EQ(c->ring.used(), 0u);
}

TEST(Transport, PlayingSeekKeepsPlayingAndTheEndOfFileGivesSilenceUntilPlayedAgain) {
  TempDir dir;
  auto c = live_context(write_float_wav(dir, "short.wav", 2, 48000, vemra::test::sine(9600, 2, 48000, 440, 0.3)));
  ASSERT_TRUE(c);
  atmos2_play(c.get());
  atmos2_seek(c.get(), 0.1);
  EXPECT_TRUE(atmos2_is_playing(c.get()));
  // 0.2 s file: the decoder finishes, the position stops at the end, playing stays set.
  ASSERT_TRUE(eventually([&] { return c->decode_exited.load() && c->ring.used() == 0; }));
  EXPECT_TRUE(atmos2_is_playing(c.get()));
  EXPECT_NEAR(atmos2_position(c.get()), 0.2, 1e-9);
  // Play after the end decodes again from the last seek target.
  atmos2_play(c.get());
  ASSERT_TRUE(eventually([&] { return atmos2_position(c.get()) > 0.25; }));
  atmos2_pause(c.get());
  atmos2_seek(c.get(), 0.0);
  EXPECT_FALSE(atmos2_is_playing(c.get()));
  EXPECT_EQ(atmos2_position(c.get()), 0.0);
}

TEST(Transport, PlansAreRefusedWhilePlayingAndReplacedSafelyUnderAPausedChannelTest) {
  TempDir dir;
  auto c = live_context(write_float_wav(dir, "st.wav", 2, 48000, vemra::test::noise(48000, 2, 0.2)));
  ASSERT_TRUE(c);
  std::vector<float> m(24, 0.5f);
  atmos2_play(c.get());
  EXPECT_EQ(atmos2_set_render_matrix(c.get(), m.data(), 2, 24), -2);
  atmos2_pause(c.get());
  ASSERT_EQ(atmos2_set_render_matrix(c.get(), m.data(), 2, 24), 0);
  // The test signal runs the callback while paused; plans are swapped under it.
  ASSERT_EQ(atmos2_set_channel_test(c.get(), 0), 0);
  EXPECT_TRUE(c->output_unit->running());
  const uint32_t before = c->meter_sequence.load();
  std::vector<double> t = {0, 1};
  std::vector<float> s(48, 0.25f);
  const uint64_t first = c->epoch.runs();
  int swaps = 0;
  // Swap for at least 20 device periods so that swaps meet running callbacks.
  ASSERT_TRUE(eventually([&] {
    m[0] = float(++swaps);
    EXPECT_EQ(swaps % 2 ? atmos2_set_render_matrix(c.get(), m.data(), 2, 24)
                        : atmos2_set_render_schedule(c.get(), t.data(), s.data(), 2, 2, 2, 48),
              0);
    return c->epoch.runs() >= first + 20;
  }));
  EXPECT_EQ(c->meter_sequence.load(), before);  // paused: the programme did not move
  ASSERT_EQ(atmos2_set_channel_test(c.get(), -1), 0);
  EXPECT_FALSE(c->output_unit->running());
}

TEST(Transport, UnknownDeviceChangesNothing) {
  TempDir dir;
  auto c = live_context(write_float_wav(dir, "st.wav", 2, 48000, vemra::test::ramp(4800, 2)));
  ASSERT_TRUE(c);
  atmos2_set_output_device(c.get(), "no-such-device-uid");
  EXPECT_EQ(c->device_uid, "vemra-virtual");
  EXPECT_EQ(c->client_channels.load(), 2u);
}

TEST(Transport, PipeWireSinkPlaysAndMovesBack) {
  const char* sink = std::getenv("VEMRA_TEST_PIPEWIRE_SINK");
  if (!sink || !*sink) GTEST_SKIP() << "no PipeWire test session";
  TempDir dir;
  auto c = live_context(write_float_wav(dir, "bed.wav", 12, 48000, vemra::test::noise(48000 * 3, 12, 0.1)), sink);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->device_uid, sink);
  atmos2_play(c.get());
  ASSERT_TRUE(eventually([&] { return atmos2_position(c.get()) >= 0.3; }));
  // Moving a playing context keeps it playing.
  atmos2_set_output_device(c.get(), "vemra-virtual");
  EXPECT_EQ(c->device_uid, "vemra-virtual");
  EXPECT_TRUE(atmos2_is_playing(c.get()));
  const double at = atmos2_position(c.get());
  ASSERT_TRUE(eventually([&] { return atmos2_position(c.get()) >= at + 0.2; }));
}

}  // namespace
}  // namespace vemra::engine::test
