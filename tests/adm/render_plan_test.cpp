#include <gtest/gtest.h>

#include <cmath>

#include "tests/adm/adm_fixtures.h"
#include "vemra-engine/src/adm/render_plan.h"
#include "vemra-engine/src/adm/routing.h"

using namespace vemra;
using namespace vemra::test;
using namespace vemra::test::admfx;
using adm::AdmRenderPlan;

namespace {

AdmRenderPlan plan_ok(const fs::path& path, uint32_t channels) {
  auto r = adm::parse_render_plan(path.string(), channels);
  if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e;
  if (std::holds_alternative<adm::NoPlan>(r)) ADD_FAILURE() << "no plan";
  return std::holds_alternative<AdmRenderPlan>(r) ? std::get<AdmRenderPlan>(std::move(r)) : AdmRenderPlan{};
}

float gain(const AdmRenderPlan& p, uint32_t track, adm::Slot slot) { return p.matrix.at((track - 1) * 12 + slot); }

}  // namespace

TEST(RenderPlan, RoomCentricBed712) {
  const char* names[] = {"RoomCentricLeft", "RoomCentricRight", "RoomCentricCenter", "RoomCentricLFE",
                         "RoomCentricLeftSideSurround", "RoomCentricRightSideSurround",
                         "RoomCentricLeftRearSurround", "RoomCentricRightRearSurround",
                         "RoomCentricLeftTopSurround", "RoomCentricRightTopSurround"};
  std::vector<AdmChannel> channels;
  for (const char* n : names) channels.push_back({n, "AtmosCustomPackFormat", false, {">"}, ""});
  TempDir dir;
  auto path = write_adm_wav(dir / "bed.wav", adm_master(channels), 10);
  AdmRenderPlan p = plan_ok(path, 10);
  ASSERT_EQ(p.beds.size(), 10u);
  EXPECT_TRUE(p.objects.empty());
  EXPECT_FALSE(p.is_dynamic);
  EXPECT_TRUE(p.schedule_times.empty());
  using namespace adm;
  const Slot single[] = {L, R, C, LFE, Ls, Rs, Lrs, Rrs};
  for (uint32_t t = 1; t <= 8; ++t) {
    for (size_t s = 0; s < 12; ++s) EXPECT_FLOAT_EQ(gain(p, t, Slot(s)), s == single[t - 1] ? 1.0f : 0.0f);
  }
  EXPECT_FLOAT_EQ(gain(p, 9, Ltf), 0.70710677f);
  EXPECT_FLOAT_EQ(gain(p, 9, Ltr), 0.70710677f);
  EXPECT_FLOAT_EQ(gain(p, 10, Rtf), 0.70710677f);
  EXPECT_FLOAT_EQ(gain(p, 10, Rtr), 0.70710677f);

  auto j = adm::to_json(p.visual);
  EXPECT_EQ(j.dump().substr(0, 30), R"({"objects":[],"bed_channels":[)");
  EXPECT_EQ(j["keyframe_times"], nlohmann::ordered_json::parse("[0.0]"));
  EXPECT_EQ(j["bed_channels"][3], "RoomCentricLFE");
  EXPECT_EQ(j["is_dynamic"], false);
}

TEST(RenderPlan, ObjectsNamesAndPackRules) {
  std::vector<AdmChannel> channels = {
      {"Obj1", "Objects pack", true, {cartesian_block(0, 1, 0)}, "Dialogue"},
      // Not an Objects pack type, but the pack name marks it: placed at front centre.
      {"Thing", "ATMOS_OBJ_7", false, {">"}, ""},
      // Neither object nor bed, without a position: skipped.
      {"Other", "plain", false, {">"}, ""},
      // Neither object nor bed, with a position: routed by it.
      {"Speaker", "plain", false, {cartesian_block(0, 1, 1)}, ""},
      // Gain of the first block scales the routes.
      {"Quiet", "x", true, {cartesian_block(0, 1, 0, "<gain>0.5</gain>")}, ""},
  };
  TempDir dir;
  auto path = write_adm_wav(dir / "obj.wav", adm_master(channels), 5);
  AdmRenderPlan p = plan_ok(path, 5);
  ASSERT_EQ(p.objects.size(), 4u);
  EXPECT_EQ(p.objects[0].name, "Dialogue");
  EXPECT_EQ(p.objects[1].name, "ATMOS_OBJ_7");
  EXPECT_EQ(p.objects[1].track_index, 2u);
  EXPECT_EQ(p.objects[2].name, "plain");
  EXPECT_EQ(p.objects[3].gain, 0.5f);
  EXPECT_FLOAT_EQ(gain(p, 1, adm::C), 1.0f);
  EXPECT_FLOAT_EQ(gain(p, 2, adm::C), 1.0f);
  for (int s = 0; s < 12; ++s) EXPECT_EQ(gain(p, 3, adm::Slot(s)), 0.0f);
  EXPECT_FLOAT_EQ(gain(p, 4, adm::Ltf), 0.70710677f);
  EXPECT_FLOAT_EQ(gain(p, 5, adm::C), 0.5f);
  EXPECT_EQ(p.visual.positions.size(), 4u * 3);
  auto j = adm::to_json(p.visual);
  EXPECT_EQ(j["objects"][0].dump(), R"({"track_index":1,"name":"Dialogue"})");
}

TEST(RenderPlan, ChannelCountLimitsAndMissingChunks) {
  TempDir dir;
  auto master = adm_master({{"Left", "p", false, {">"}, ""}});
  auto path = write_adm_wav(dir / "m.wav", master, 1);
  auto over = adm::parse_render_plan(path.string(), 1025);
  ASSERT_TRUE(std::holds_alternative<std::string>(over));
  EXPECT_EQ(std::get<std::string>(over), "ADM source channel count 1025 exceeds the supported maximum of 1024");
  AdmRenderPlan wide = plan_ok(path, 200);
  EXPECT_EQ(wide.channel_count, 200u);
  EXPECT_EQ(wide.matrix.size(), 200u * 12);

  // The chna names track 1 only; a count of 0 routes nothing.
  EXPECT_TRUE(std::holds_alternative<adm::NoPlan>(adm::parse_render_plan(path.string(), 0)));

  WavSpec no_chna;
  no_chna.after_data = {text_chunk("axml", master.axml)};
  auto plain = write_wav(dir / "plain.wav", no_chna, silence(8, 2));
  EXPECT_TRUE(std::holds_alternative<adm::NoPlan>(adm::parse_render_plan(plain.string(), 2)));
  EXPECT_TRUE(std::holds_alternative<adm::NoPlan>(
      adm::parse_render_plan(write_adm_wav(dir / "bw.wav", master, 1, 16, Container::Bw64).string(), 1)));
  EXPECT_EQ(std::get<std::string>(adm::parse_render_plan((dir / "none.wav").string(), 2)), "No such file or directory");
}

TEST(RenderPlan, ChunkErrors) {
  auto master = adm_master({{"Left", "p", false, {">"}, ""}});
  Bytes chna = chna_body(master.chna);
  Bytes axml(master.axml.begin(), master.axml.end());
  struct {
    const char* name;
    Bytes chna, axml;
    std::string error;
  } cases[] = {
      {"tiny chna", Bytes{1, 0, 1}, axml, "chna chunk is too small"},
      {"latin-1 axml", chna, Bytes{'<', 'a', '>', 0xE9, '<', '/', 'a', '>'}, "ADM axml is not UTF-8: invalid utf-8 sequence of 1 bytes from index 3"},
      {"cut utf-8", chna, Bytes{'<', 'a', '/', '>', 0xC3}, "ADM axml is not UTF-8: incomplete utf-8 byte sequence from index 4"},
      {"broken xml", chna, Bytes{'<', 'a', '>'}, "ADM XML parse error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = adm::render_plan_from_chunks(c.chna, c.axml, 2);
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r).substr(0, c.error.size()), c.error);
  }
}

TEST(RenderPlan, DynamicObjectSchedule) {
  std::vector<AdmChannel> channels = {
      {"Mover", "p", true, {timed_block(0, 1, 0, 1, 0), timed_block(1, 1, 1, 1, 0)}, ""},
      {"Centre", "p", false, {">"}, ""},
  };
  TempDir dir;
  AdmRenderPlan p = plan_ok(write_adm_wav(dir / "d.wav", adm_master(channels), 2), 2);
  ASSERT_TRUE(p.is_dynamic);
  EXPECT_EQ(p.beds.size(), 1u);
  EXPECT_EQ(p.schedule_matrices.size(), p.schedule_times.size() * 2 * 12);
  EXPECT_EQ(p.visual.keyframe_times, p.schedule_times);
  EXPECT_EQ(p.visual.positions.size(), p.schedule_times.size() * 3);
  EXPECT_TRUE(p.visual.is_dynamic);
  // Static matrix: first position.
  EXPECT_FLOAT_EQ(gain(p, 1, adm::C), 1.0f);
  EXPECT_FLOAT_EQ(gain(p, 2, adm::C), 1.0f);
}

// Real data written for another renderer: polar objects, a jump, DirectSpeakers channels with
// bounded positions and an LFE labelled by its speaker label, streams listing the track first.
TEST(RenderPlan, ThirdPartyBroadcastWav) {
  const fs::path path = fs::path(VEMRA_TESTDATA_DIR) / "ebu-adm-renderer" / "bwf" / "test_bwf.wav";
  if (!fs::exists(path)) GTEST_SKIP() << "third-party test data not present";
  AdmRenderPlan p = plan_ok(path, 4);
  ASSERT_EQ(p.beds.size(), 1u);
  EXPECT_EQ(p.beds[0].track_index, 4u);
  for (int s = 0; s < 12; ++s) EXPECT_FLOAT_EQ(gain(p, 4, adm::Slot(s)), s == adm::LFE ? 1.0f : 0.0f);
  ASSERT_EQ(p.objects.size(), 4u);
  EXPECT_EQ(p.objects[0].name, "unnamed");
  EXPECT_FLOAT_EQ(gain(p, 1, adm::C), 1.0f);
  // M+045 at azimuth 45 (not its 30 degree lower bound): between L and Ls.
  const double t = 15.0 / 70.0;
  EXPECT_NEAR(gain(p, 3, adm::L), std::cos(t * M_PI / 2), 1e-5);
  EXPECT_NEAR(gain(p, 3, adm::Ls), std::sin(t * M_PI / 2), 1e-5);
  // U-030 shares track 3: right, half way up.
  EXPECT_NEAR(gain(p, 3, adm::R), std::sqrt(0.75), 1e-5);
  EXPECT_GT(gain(p, 3, adm::Rtf), 0.0f);
  ASSERT_TRUE(p.is_dynamic);
  ASSERT_EQ(p.schedule_times.size(), 3u);
  EXPECT_NEAR(p.schedule_times[1], 0.125 - 1e-6, 1e-12);
  EXPECT_DOUBLE_EQ(p.schedule_times[2], 0.125);
  EXPECT_NEAR(p.schedule_matrices[2 * 4 * 12 + adm::R], 1.0f, 1e-5);  // after the jump to azimuth -30
}
