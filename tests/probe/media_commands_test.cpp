#include <gtest/gtest.h>

#include "app/media/media_commands.h"
#include "tests/adm/adm_fixtures.h"
#include "tests/support/test_support.h"
#include "vemra-engine/src/adm/object_renderer.h"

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

// The probe reports the object renderer plans are built with now.
TEST(MediaCommands, ProbeReportsTheObjectRenderer) {
  using namespace vemra::test::admfx;
  app::CommandRegistry r;
  app::register_media_commands(r);
  TempDir dir;
  const auto wav = write_adm_wav(dir / "m.wav",
                                 adm_master({{"Mover", "p", true,
                                              {timed_block(0, 0.5, -1, 1, 0, "<cartesian>1</cartesian>"),
                                               timed_block(0.5, 0.5, 1, 1, 0, "<cartesian>1</cartesian>")},
                                              "Fly"}}),
                                 1, 48000)
                       .string();
  EXPECT_EQ(call(r, "player_probe_file_info", {{"path", wav}})["admRenderer"], "seed");
  adm::set_object_renderer(adm::ObjectRenderer::Bs2127);
  const Json probe = call(r, "player_probe_file_info", {{"path", wav}});
  adm::set_object_renderer(adm::ObjectRenderer::Seed);
  EXPECT_EQ(probe["admRenderer"], "bs2127");
  EXPECT_EQ(probe["admObjectCount"], 1);
  EXPECT_EQ(probe["admDynamic"], true);
}
