#include <gtest/gtest.h>

#include <cmath>

#include "native/bs2127/object_gains.h"
#include "tests/adm/adm_fixtures.h"
#include "vemra-engine/src/adm/bs2127_schedule.h"
#include "vemra-engine/src/adm/render_plan.h"

using namespace vemra;
using namespace vemra::test::admfx;
using adm::AdmRenderPlan;

namespace {

AdmRenderPlan standard_plan(const std::vector<AdmChannel>& channels) {
  const AdmMaster m = adm_master(channels);
  const auto chna = chna_body(m.chna);
  auto r = adm::render_plan_from_chunks(chna, std::vector<uint8_t>(m.axml.begin(), m.axml.end()),
                                        uint32_t(channels.size()), adm::ObjectRenderer::Bs2127);
  if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e;
  return std::holds_alternative<AdmRenderPlan>(r) ? std::get<AdmRenderPlan>(std::move(r)) : AdmRenderPlan{};
}

std::string plan_error(const std::vector<AdmChannel>& channels) {
  const AdmMaster m = adm_master(channels);
  auto r = adm::render_plan_from_chunks(chna_body(m.chna), std::vector<uint8_t>(m.axml.begin(), m.axml.end()),
                                        uint32_t(channels.size()), adm::ObjectRenderer::Bs2127);
  return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : std::string();
}

// Row `row` of the schedule at time t, interpolated as the engine does between keyframes.
std::vector<float> row_at(const AdmRenderPlan& p, uint32_t row, double t) {
  const size_t width = size_t(p.channel_count) * 12;
  std::vector<float> out(12);
  if (!p.is_dynamic) {
    std::copy_n(p.matrix.begin() + row * 12, 12, out.begin());
    return out;
  }
  const auto& ts = p.schedule_times;
  size_t k = 0;
  while (k + 1 < ts.size() && ts[k + 1] <= t) ++k;
  const double f = k + 1 < ts.size() && t > ts[k] ? (t - ts[k]) / (ts[k + 1] - ts[k]) : 0.0;
  for (size_t s = 0; s < 12; ++s) {
    const float a = p.schedule_matrices[k * width + row * 12 + s];
    const float b = k + 1 < ts.size() ? p.schedule_matrices[(k + 1) * width + row * 12 + s] : a;
    out[s] = float(a + (b - a) * f);
  }
  return out;
}

const std::string kCube = "<cartesian>1</cartesian>";

}  // namespace

// An object moving from the left to the right loudspeaker: the gains ramp over the second
// block and arrive at its end; with jumpPosition they switch at its start.
TEST(Bs2127Plan, RampsAcrossAbuttingBlocksAndJumps) {
  const AdmChannel moving{"Obj", "Object", true,
                          {timed_block(0, 0.5, -1, 1, 0, kCube), timed_block(0.5, 0.5, 1, 1, 0, kCube)}, ""};
  AdmRenderPlan p = standard_plan({moving});
  ASSERT_TRUE(p.is_dynamic);
  EXPECT_EQ(p.renderer, adm::ObjectRenderer::Bs2127);
  EXPECT_FLOAT_EQ(row_at(p, 0, 0.25)[adm::L], 1.0f);
  EXPECT_FLOAT_EQ(row_at(p, 0, 0.5)[adm::L], 1.0f);
  EXPECT_NEAR(row_at(p, 0, 0.75)[adm::L], 0.5f, 1e-6);
  EXPECT_NEAR(row_at(p, 0, 0.75)[adm::R], 0.5f, 1e-6);  // gains, not positions, are interpolated
  EXPECT_FLOAT_EQ(row_at(p, 0, 0.999999)[adm::R], 0.999998f);
  EXPECT_FLOAT_EQ(row_at(p, 0, 1.0)[adm::R], 0.0f);  // the object ends with its last block

  AdmChannel jumping = moving;
  jumping.blocks[1] = timed_block(0.5, 0.5, 1, 1, 0, kCube + "<jumpPosition>1</jumpPosition>");
  p = standard_plan({jumping});
  EXPECT_FLOAT_EQ(row_at(p, 0, 0.5 - 2e-6)[adm::L], 1.0f);
  EXPECT_FLOAT_EQ(row_at(p, 0, 0.5)[adm::L], 0.0f);
  EXPECT_FLOAT_EQ(row_at(p, 0, 0.5)[adm::R], 1.0f);
  EXPECT_FLOAT_EQ(row_at(p, 0, 0.8)[adm::R], 1.0f);
}

// Every block field the calculator reads reaches it: the plan's gains are the calculator's.
TEST(Bs2127Plan, BlockMetadataReachesTheCalculator) {
  const std::string block =
      R"(rtime="00:00:00.00000" duration="00:00:01.00000"><position coordinate="azimuth">60</position>)"
      R"(<position coordinate="elevation">10</position><position coordinate="distance">0.5</position>)"
      R"(<width>20</width><height>5</height><depth>0.2</depth><diffuse>0.3</diffuse><gain>0.5</gain>)"
      R"(<objectDivergence azimuthRange="20">0.4</objectDivergence>)"
      R"(<zone minElevation="-10" maxElevation="10" minAzimuth="80" maxAzimuth="100"/>)";
  const AdmMaster m = adm_master({{"Obj", "Object", true, {block}, ""}});
  auto parsed = adm::parse_axml(m.axml);
  const auto& index = std::get<adm::AdmXmlIndex>(parsed);
  const adm::AdmBlock& b = index.channel_formats.begin()->second.blocks.front();
  ASSERT_TRUE(b.zones.size() == 1 && b.zones[0].polar);
  EXPECT_EQ(b.zones[0].min_azimuth, 80.0f);
  const bs2127::ObjectBlock ob = adm::object_block_for(b, nullptr);
  ASSERT_TRUE(std::holds_alternative<bs2127::PolarPosition>(ob.position));
  EXPECT_EQ(std::get<bs2127::PolarPosition>(ob.position).distance, 0.5);
  EXPECT_EQ(ob.width, 20);
  EXPECT_FLOAT_EQ(float(ob.depth), 0.2f);
  ASSERT_TRUE(ob.divergence.has_value());
  EXPECT_EQ(*ob.divergence->azimuth_range, 20);

  const auto calc = std::get<bs2127::ObjectGainCalculator>(
      bs2127::ObjectGainCalculator::create(*bs2127::bs2051_layout("4+7+0")));
  const auto g = std::get<bs2127::BlockGains>(calc.calculate(ob, {}));
  const AdmRenderPlan p = standard_plan({{"Obj", "Object", true, {block}, ""}});
  for (size_t s = 0; s < 12; ++s) {
    const double power = std::sqrt(g.direct[s] * g.direct[s] + g.diffuse[s] * g.diffuse[s]);
    EXPECT_NEAR(row_at(p, 0, 0.5)[s], power, 1e-6) << s;
  }
  EXPECT_EQ(row_at(p, 0, 0.5)[adm::Ls], 0.0f);  // M+090 is in the excluded zone
}

TEST(Bs2127Plan, ScreenAndCartesianFlagsAreRead) {
  const std::string block =
      R"(><position coordinate="X" screenEdgeLock="left">0.2</position><position coordinate="Y">1</position>)"
      R"(<position coordinate="Z" screenEdgeLock="top">0</position><cartesian>1</cartesian><screenRef>1</screenRef>)"
      R"(<objectDivergence positionRange="0.3">0.5</objectDivergence>)";
  const AdmMaster m = adm_master({{"Obj", "Object", true, {block}, ""}});
  auto parsed = adm::parse_axml(m.axml);
  const adm::AdmBlock& b = std::get<adm::AdmXmlIndex>(parsed).channel_formats.begin()->second.blocks.front();
  EXPECT_TRUE(b.cartesian);
  EXPECT_TRUE(b.screen_ref);
  EXPECT_EQ(b.screen_edge_lock_horizontal, "left");
  EXPECT_EQ(b.screen_edge_lock_vertical, "top");
  EXPECT_FLOAT_EQ(*b.divergence_position_range, 0.3f);
}

// Beds: the ITU label decides, a Dolby-style name keeps its usual route, LFE stays on LFE.
TEST(Bs2127Plan, DirectSpeakersBeds) {
  const std::vector<AdmChannel> channels = {
      {"RightChannel", "Bed", false, {R"(><speakerLabel>urn:itu:bs:2051:0:speaker:M-030</speakerLabel>)"
                                      R"(<position coordinate="azimuth">-30</position><position coordinate="elevation">0</position>)"}, ""},
      {"RoomCentricLeft", "Bed", false, {">"}, ""},
      {"LFE", "Bed", false, {R"(><speakerLabel>LFE</speakerLabel>)"}, ""},
      {"Wide", "Bed", false, {R"(><position coordinate="azimuth">-60</position><position coordinate="elevation">0</position>)"}, ""},
  };
  const AdmRenderPlan p = standard_plan(channels);
  ASSERT_EQ(p.beds.size(), 4u);  // the type in the channel ID makes all four beds
  EXPECT_EQ(row_at(p, 0, 0)[adm::R], 1.0f);
  EXPECT_EQ(row_at(p, 1, 0)[adm::L], 1.0f);
  EXPECT_EQ(row_at(p, 2, 0)[adm::LFE], 1.0f);
  // No loudspeaker at -60 degrees: panned between its neighbours.
  const auto wide = row_at(p, 3, 0);
  EXPECT_GT(wide[adm::R], 0.1f);
  EXPECT_GT(wide[adm::Rs], 0.1f);
}

TEST(Bs2127Plan, UnusableTimingIsAnError) {
  const AdmChannel overlapping{"Obj", "Object", true, {timed_block(0, 0.5, 0, 1, 0), timed_block(0.25, 0.5, 1, 1, 0)}, ""};
  EXPECT_NE(plan_error({overlapping}).find("overlaps"), std::string::npos);
  const AdmChannel long_ramp{"Obj", "Object", true,
                             {timed_block(0, 0.5, 0, 1, 0),
                              timed_block(0.5, 0.5, 1, 1, 0, R"(<jumpPosition interpolationLength="0.8">1</jumpPosition>)")},
                             ""};
  EXPECT_NE(plan_error({long_ramp}).find("longer"), std::string::npos);
}
