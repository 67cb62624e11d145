// The legacy engine on a real output: the Virtual device, or the Capture device to check
// what reached the output.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "native/legacy/atmos_legacy.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct PlayerFree {
  void operator()(AtmosLegacyPlayer* p) const { atmos_destroy(p); }
};
using Player = std::unique_ptr<AtmosLegacyPlayer, PlayerFree>;

std::string take(char* text) {
  std::string s = text ? text : "";
  std::free(text);
  return s;
}

fs::path stereo_file(const vemra::test::TempDir& dir, double seconds) {
  vemra::test::WavSpec spec;
  spec.channels = 2;
  spec.bits = 32;
  spec.is_float = true;
  auto x = vemra::test::sine(size_t(seconds * 48000), 2, 48000, 440, 0.5, 480);
  return vemra::test::write_wav(dir / "stereo.wav", spec, x);
}

using vemra::test::eventually;

TEST(LegacyPlayer, NullAndUnreadable) {
  EXPECT_EQ(atmos_create(nullptr), nullptr);
  EXPECT_EQ(atmos_create(""), nullptr);
  vemra::test::TempDir dir;
  vemra::test::write_file(dir / "junk.wav", vemra::test::Bytes(100, 0x42));
  EXPECT_EQ(atmos_create((dir / "junk.wav").c_str()), nullptr);
  EXPECT_EQ(atmos_get_position(nullptr), 0.0);
  EXPECT_EQ(atmos_lufs_dropped_frames(nullptr), 0u);
  EXPECT_EQ(take(atmos_get_meter_json(nullptr)), R"({"available":false,"channels":[]})");
  EXPECT_EQ(take(atmos_get_analysis_json(nullptr)), R"({"correlation":null,"bands":null,"sr":0})");
}

TEST(LegacyPlayer, PlaysMetersAndFeedsTheLoudnessRing) {
  vemra::test::TempDir dir;
  Player p(atmos_create(stereo_file(dir, 3.0).c_str()));
  ASSERT_NE(p, nullptr);
  EXPECT_NEAR(atmos_get_duration(p.get()), 3.0, 1e-3);
  EXPECT_FALSE(atmos_is_playing(p.get()));

  // Nothing processed yet: no frames, no channels.
  std::vector<float> buf(8192 * 12);
  uint32_t ch = 99, rate = 99;
  EXPECT_EQ(atmos_drain_samples(p.get(), buf.data(), 8192, &ch, &rate), 0u);
  EXPECT_EQ(ch, 0u);
  EXPECT_EQ(rate, 0u);
  auto before = nlohmann::json::parse(take(atmos_get_meter_json(p.get())));
  EXPECT_EQ(before["sequence"], 0);

  atmos_play(p.get());
  EXPECT_TRUE(atmos_is_playing(p.get()));
  ASSERT_TRUE(eventually([&] { return atmos_get_position(p.get()) > 0.3; }));
  atmos_pause(p.get());
  EXPECT_FALSE(atmos_is_playing(p.get()));

  auto meters = nlohmann::json::parse(take(atmos_get_meter_json(p.get())));
  EXPECT_EQ(meters["mode"], "stereo");
  ASSERT_EQ(meters["channels"].size(), 2u);
  EXPECT_EQ(meters["channels"][0]["label"], "L");
  EXPECT_EQ(meters["channels"][1]["label"], "R");
  EXPECT_GT(meters["channels"][0]["peak"].get<double>(), 0.3);

  uint32_t frames = atmos_drain_samples(p.get(), buf.data(), 8192, &ch, &rate);
  EXPECT_GT(frames, 0u);
  EXPECT_EQ(ch, 2u);
  EXPECT_EQ(rate, 48000u);
  EXPECT_EQ(atmos_lufs_dropped_frames(p.get()), 0u);

  auto analysis = nlohmann::json::parse(take(atmos_get_analysis_json(p.get())));
  EXPECT_EQ(analysis["sr"], 48000);
  EXPECT_NEAR(analysis["correlation"].get<double>(), 1.0, 1e-3);  // same tone on both sides
}

TEST(LegacyPlayer, SeekClampsAndMovesThePosition) {
  vemra::test::TempDir dir;
  Player p(atmos_create(stereo_file(dir, 2.0).c_str()));
  ASSERT_NE(p, nullptr);
  atmos_seek(p.get(), 1.25);
  EXPECT_DOUBLE_EQ(atmos_get_position(p.get()), 1.25);
  atmos_seek(p.get(), -5);
  EXPECT_DOUBLE_EQ(atmos_get_position(p.get()), 0.0);
  atmos_seek(p.get(), 1e9);
  EXPECT_DOUBLE_EQ(atmos_get_position(p.get()), 2.0);
  atmos_seek(p.get(), NAN);
  EXPECT_DOUBLE_EQ(atmos_get_position(p.get()), 0.0);
  // Playing on from a seek reaches the end and stays there.
  atmos_seek(p.get(), 1.7);
  atmos_play(p.get());
  ASSERT_TRUE(eventually([&] { return atmos_get_position(p.get()) >= 2.0; }));
  EXPECT_TRUE(atmos_is_playing(p.get()));
}

TEST(LegacyPlayer, MutedRightChannelIsSilentAtTheOutput) {
  vemra::test::TempDir dir;
  const fs::path capture = dir / "capture.wav";
  setenv("VEMRA_CAPTURE_OUTPUT", capture.c_str(), 1);
  Player p(atmos_create(stereo_file(dir, 2.0).c_str()));
  ASSERT_NE(p, nullptr);
  atmos_set_output_device(p.get(), "vemra-capture");
  atmos_set_channel_mutes(p.get(), 0x2);
  atmos_play(p.get());
  ASSERT_TRUE(eventually([&] { return atmos_get_position(p.get()) > 0.5; }));
  p.reset();  // closes the capture file
  unsetenv("VEMRA_CAPTURE_OUTPUT");
  auto wav = vemra::test::read_wav(capture);
  ASSERT_TRUE(wav) << "nothing captured";
  ASSERT_GE(wav->channels, 2);
  float left = 0, right = 0;
  for (size_t i = 0; i + 1 < wav->samples.size(); i += wav->channels) {
    left = std::max(left, std::fabs(wav->samples[i]));
    right = std::max(right, std::fabs(wav->samples[i + 1]));
  }
  EXPECT_GT(left, 0.4f);
  EXPECT_EQ(right, 0.0f);
}

}  // namespace
