#include <gtest/gtest.h>

#include "app/media/media_commands.h"
#include "tests/support/test_support.h"

using namespace vemra;
using namespace vemra::test;
using app::Json;

namespace {

Json call(const app::CommandRegistry& r, const std::string& name, const Json& args) {
  const auto* handler = r.handler(name);
  if (!handler) throw std::runtime_error("no handler " + name);
  return (*handler)(r.validate(name, args));
}

}  // namespace

TEST(MediaCommands, AnswerThroughTheRegistry) {
  app::CommandRegistry r;
  app::register_media_commands(r);
  EXPECT_EQ(r.exec("player_waveform"), app::Exec::Worker);
  EXPECT_EQ(r.exec("player_probe_file_info"), app::Exec::MainLoop);
  EXPECT_EQ(r.exec("file_timecode_frame_rate"), app::Exec::MainLoop);

  TempDir dir;
  auto wav = write_wav(dir / "a.wav", WavSpec{}, sine(4800, 2, 48000, 1000, 0.5)).string();
  Json probe = call(r, "player_probe_file_info", {{"path", wav}});
  EXPECT_EQ(probe["formatId"], "lpcm");
  EXPECT_EQ(probe["channels"], 2);
  EXPECT_TRUE(probe["admObjectCount"].is_null());

  Json wave = call(r, "player_waveform", {{"path", wav}, {"numBins", 10}});
  ASSERT_EQ(wave["peaks"].size(), 10u);
  EXPECT_NEAR(wave["peaks"][5].get<double>(), 0.5, 1e-3);

  Json rate = call(r, "file_timecode_frame_rate", {{"path", wav}});
  EXPECT_EQ(rate["kind"], "notApplicable");
  EXPECT_TRUE(rate["fps"].is_null());

  try {
    call(r, "player_waveform", {{"path", wav}, {"numBins", 0}});
    FAIL() << "expected an error";
  } catch (const app::CommandError& e) {
    EXPECT_EQ(e.value, "num_bins must be > 0");
  }
  try {
    call(r, "player_waveform", {{"path", (dir / "none.wav").string()}, {"numBins", 8}});
    FAIL() << "expected an error";
  } catch (const app::CommandError& e) {
    EXPECT_EQ(e.value, "waveform generation failed");
  }
  EXPECT_THROW(call(r, "player_waveform", {{"path", wav}, {"numBins", -1}}), app::ArgumentError);
  EXPECT_THROW(call(r, "player_probe_file_info", Json::object()), app::ArgumentError);
}
