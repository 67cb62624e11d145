#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "native/bs2127/object_gains.h"
#include "tests/adm/adm_fixtures.h"
#include "vemra-engine/src/adm/bs2127_schedule.h"
#include "vemra-engine/src/adm/render_plan.h"

using namespace vemra;
using namespace vemra::test::admfx;
using adm::AdmRenderPlan;

namespace {

AdmRenderPlan standard_plan(const std::vector<AdmChannel>& channels, const AdmDocument& doc = {}) {
  const AdmMaster m = adm_master(channels, doc);
  const auto chna = chna_body(m.chna);
  auto r = adm::render_plan_from_chunks(chna, std::vector<uint8_t>(m.axml.begin(), m.axml.end()),
                                        uint32_t(channels.size()), adm::ObjectRenderer::Bs2127);
  if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e;
  return std::holds_alternative<AdmRenderPlan>(r) ? std::get<AdmRenderPlan>(std::move(r)) : AdmRenderPlan{};
}

std::string plan_error(const std::vector<AdmChannel>& channels, const AdmDocument& doc = {}) {
  const AdmMaster m = adm_master(channels, doc);
  auto r = adm::render_plan_from_chunks(chna_body(m.chna), std::vector<uint8_t>(m.axml.begin(), m.axml.end()),
                                        uint32_t(channels.size()), adm::ObjectRenderer::Bs2127);
  return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : std::string();
}

// Row `row` of the schedule at time t, interpolated as the engine does between keyframes; with
// `diffuse`, of the diffuse gains.
std::vector<float> row_at(const AdmRenderPlan& p, uint32_t row, double t, bool diffuse = false) {
  const size_t width = size_t(p.channel_count) * 12;
  std::vector<float> out(12);
  const std::vector<float>& matrix = diffuse ? p.diffuse_matrix : p.matrix;
  const std::vector<float>& matrices = diffuse ? p.schedule_diffuse : p.schedule_matrices;
  if (!p.is_dynamic) {
    std::copy_n(matrix.begin() + row * 12, 12, out.begin());
    return out;
  }
  const auto& ts = p.schedule_times;
  size_t k = 0;
  while (k + 1 < ts.size() && ts[k + 1] <= t) ++k;
  const double f = k + 1 < ts.size() && t > ts[k] ? (t - ts[k]) / (ts[k + 1] - ts[k]) : 0.0;
  for (size_t s = 0; s < 12; ++s) {
    const float a = matrices[k * width + row * 12 + s];
    const float b = k + 1 < ts.size() ? matrices[(k + 1) * width + row * 12 + s] : a;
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
  EXPECT_TRUE(p.schedule_diffuse.empty() && p.diffuse_matrix.empty());  // nothing to decorrelate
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
  // The jump is a step: two keyframes at 0.5 s. The 3D view's times never repeat.
  EXPECT_EQ(std::count(p.schedule_times.begin(), p.schedule_times.end(), 0.5), 2);
  const auto& vt = p.visual.keyframe_times;
  EXPECT_TRUE(std::adjacent_find(vt.begin(), vt.end(), std::greater_equal<double>()) == vt.end());
  EXPECT_EQ(p.visual.positions.size(), vt.size() * 3);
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
  ASSERT_EQ(p.schedule_diffuse.size(), p.schedule_matrices.size());
  for (size_t s = 0; s < 12; ++s) {
    EXPECT_NEAR(row_at(p, 0, 0.5)[s], g.direct[s], 1e-6) << s;
    EXPECT_NEAR(row_at(p, 0, 0.5, true)[s], g.diffuse[s], 1e-6) << s;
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

namespace {

const bs2127::ObjectGainCalculator& calc470() {
  static const auto c = std::get<bs2127::ObjectGainCalculator>(
      bs2127::ObjectGainCalculator::create(*bs2127::bs2051_layout("4+7+0")));
  return c;
}

// Slot gains as the plan plays them: direct and diffuse power together.
std::vector<double> played(const bs2127::ObjectBlock& b, const bs2127::ObjectContext& o) {
  auto r = calc470().calculate(b, o);
  if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e;
  if (!std::holds_alternative<bs2127::BlockGains>(r)) return std::vector<double>(12, 0.0);
  const auto& g = std::get<bs2127::BlockGains>(r);
  std::vector<double> out(12);
  for (size_t s = 0; s < 12; ++s) out[s] = std::hypot(g.direct[s], g.diffuse[s]);
  return out;
}

std::string polar_block(double az, double el, const std::string& extra = "") {
  return R"(><position coordinate="azimuth">)" + std::to_string(az) + R"(</position><position coordinate="elevation">)" +
         std::to_string(el) + "</position>" + extra;
}

AdmDocument with_object(const std::string& inner, const std::string& attributes = "") {
  AdmDocument d;
  d.objects = {{attributes, inner}};
  return d;
}

const std::string kNarrowReferenceScreen =
    R"(<audioProgrammeReferenceScreen aspectRatio="1.78"><screenCentrePosition azimuth="0" elevation="0" distance="1"/>)"
    R"(<screenWidth azimuth="30"/></audioProgrammeReferenceScreen>)";

}  // namespace

// Each object-level value, written in the document, changes the plan's gains exactly as the
// calculator says it should for that value (and the document without it would sound different).
TEST(Bs2127Plan, ObjectParametersReachTheCalculator) {
  using bs2127::ObjectBlock;
  using bs2127::ObjectContext;
  auto polar = [](double az, double el) {
    ObjectBlock b;
    b.position = bs2127::PolarPosition{az, el, 1};
    return b;
  };
  struct Case {
    const char* what;
    AdmDocument doc;
    std::string block;
    ObjectBlock expected_block;
    std::function<void(ObjectContext&)> context;
    ObjectBlock without;  // what the document gives without the value
  };
  AdmDocument nested = with_object(R"(<gain gainUnit="dB">-6</gain>)");
  nested.extra = R"(<audioObject audioObjectID="AO_2000" audioObjectName="Group"><audioObjectIDRef>AO_1001</audioObjectIDRef>)"
                 R"(<gain>0.5</gain></audioObject>)";
  AdmDocument screen;
  screen.programme = kNarrowReferenceScreen;
  AdmDocument v2;
  v2.version = "ITU-R_BS.2076-2";
  ObjectBlock cube;
  cube.position = bs2127::CartesianPosition{0, 1, 0};
  cube.cartesian = true;
  ObjectBlock quiet = polar(20, 10);
  quiet.gain = std::pow(10.0, -12 / 20.0);
  ObjectBlock screen_ref = polar(12, 5);
  screen_ref.screen_ref = true;
  ObjectBlock divergent = polar(0, 0);
  divergent.divergence = bs2127::ObjectDivergence{0.5, {}, {}};

  const Case cases[] = {
      {"object gain in dB", with_object(R"(<gain gainUnit="dB">-6</gain>)"), polar_block(20, 10), polar(20, 10),
       [](ObjectContext& c) { c.gain = std::pow(10.0, -6 / 20.0); }, polar(20, 10)},
      {"linear object gain", with_object("<gain>0.25</gain>"), polar_block(20, 10), polar(20, 10),
       [](ObjectContext& c) { c.gain = 0.25; }, polar(20, 10)},
      {"muted object", with_object("<mute>1</mute>"), polar_block(20, 10), polar(20, 10),
       [](ObjectContext& c) { c.mute = true; }, polar(20, 10)},
      {"block gain in dB", {}, polar_block(20, 10, R"(<gain gainUnit="dB">-12</gain>)"), quiet, [](ObjectContext&) {},
       polar(20, 10)},
      {"polar positionOffset", with_object(R"(<positionOffset coordinate="azimuth">10</positionOffset>)"),
       polar_block(20, 0), polar(20, 0), [](ObjectContext& c) { c.position_offset = bs2127::PolarPosition{10, 0, 0}; }, polar(20, 0)},
      {"Cartesian positionOffset", with_object(R"(<positionOffset coordinate="X">0.5</positionOffset>)"),
       cartesian_block(0, 1, 0, "<cartesian>1</cartesian>"), cube,
       [](ObjectContext& c) { c.position_offset = bs2127::CartesianPosition{0.5, 0, 0}; }, cube},
      {"programme reference screen", screen, polar_block(12, 5, "<screenRef>1</screenRef>"), screen_ref,
       [](ObjectContext& c) { c.reference_screen = bs2127::PolarScreen{1.78, 0, 0, 1, 30}; }, screen_ref},
      {"gain of the containing object", nested, polar_block(20, 10), polar(20, 10),
       [](ObjectContext& c) { c.gain = 0.5 * std::pow(10.0, -6 / 20.0); }, polar(20, 10)},
      {"BS.2076-2 divergence default", v2, polar_block(0, 0, "<objectDivergence>0.5</objectDivergence>"), divergent,
       [](ObjectContext& c) { c.bs2076_2_or_later = true; }, divergent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AdmRenderPlan p = standard_plan({{"Obj", "Object", true, {c.block}, "Obj"}}, c.doc);
    ObjectContext context;
    c.context(context);
    const auto expected = played(c.expected_block, context);
    const auto without = played(c.without, {});
    double change = 0;
    for (size_t s = 0; s < 12; ++s) {
      EXPECT_NEAR(row_at(p, 0, 0)[s], expected[s], 1e-6) << s;
      change = std::max(change, std::abs(expected[s] - without[s]));
    }
    EXPECT_GT(change, 1e-3);
  }
  // Importance alone changes nothing while the threshold keeps everything.
  const AdmRenderPlan important = standard_plan({{"Obj", "Object", true, {polar_block(20, 10, "<importance>0</importance>")}, "Obj"}},
                                                with_object("", R"( importance="0")"));
  const auto plain = played(polar(20, 10), {});
  for (size_t s = 0; s < 12; ++s) EXPECT_NEAR(row_at(important, 0, 0)[s], plain[s], 1e-6);

  // The offset in plain words: 20 + 10 degrees is the M+030 loudspeaker.
  const AdmRenderPlan moved = standard_plan({{"Obj", "Object", true, {polar_block(20, 0)}, "Obj"}},
                                            with_object(R"(<positionOffset coordinate="azimuth">10</positionOffset>)"));
  EXPECT_NEAR(row_at(moved, 0, 0)[adm::L], 1.0f, 1e-6);
}

// Object gain and mute apply to beds too, whichever way the bed finds its loudspeaker.
TEST(Bs2127Plan, BedsTakeObjectGainAndMute) {
  const std::vector<AdmChannel> beds = {
      {"Left", "Bed", false, {R"(><speakerLabel>M+030</speakerLabel>)"}, "Left"},
      {"RoomCentricRight", "Bed", false, {">"}, "Right"},
      {"Centre", "Bed", false, {R"(><speakerLabel>M+000</speakerLabel><gain gainUnit="dB">-6</gain>)"}, "Centre"},
  };
  AdmDocument doc;
  doc.objects = {{"", R"(<gain gainUnit="dB">-6</gain>)"}, {"", "<gain>0.5</gain>"}, {"", "<mute>1</mute>"}};
  const AdmRenderPlan p = standard_plan(beds, doc);
  EXPECT_NEAR(row_at(p, 0, 0)[adm::L], std::pow(10.0, -6 / 20.0), 1e-6);
  EXPECT_NEAR(row_at(p, 1, 0)[adm::R], 0.5, 1e-6);
  for (float g : row_at(p, 2, 0)) EXPECT_EQ(g, 0.0f);

  doc.objects[2] = {};
  EXPECT_NEAR(standard_plan(beds, doc).matrix[2 * 12 + adm::C], std::pow(10.0, -6 / 20.0), 1e-6);
}

// With a threshold above their importance, objects and single blocks fall silent; the rest plays.
TEST(Bs2127Plan, ImportanceThresholdDropsObjectsAndBlocks) {
  const std::vector<AdmChannel> channels = {
      {"Kept", "Object", true,
       {timed_block(0, 1, 0, 1, 0, "<importance>7</importance>"), timed_block(1, 1, 0, 1, 0, "<importance>3</importance>")},
       "Kept"},
      {"Dropped", "Object", true, {cartesian_block(-1, 1, 0, kCube)}, "Dropped"},
  };
  AdmDocument doc;
  doc.objects = {{R"( importance="8")", ""}, {R"( importance="4")", ""}};
  const AdmMaster m = adm_master(channels, doc);
  const auto index = std::get<adm::AdmXmlIndex>(adm::parse_axml(m.axml));
  std::vector<adm::Trajectory> objects;
  for (uint32_t t = 1; t <= 2; ++t) {
    const auto& cf = index.channel_formats.at(index.tracks.at(m.chna[t - 1].track_ref));
    objects.push_back({t, cf.blocks, adm::Position{}, 1.0f, adm::object_params(index, m.chna[t - 1].uid, 5)});
  }
  const auto schedule = std::get<adm::Schedule>(adm::build_bs2127_schedule({}, objects, 2));
  AdmRenderPlan p;
  p.channel_count = 2;
  p.is_dynamic = schedule.is_dynamic;
  p.schedule_times = schedule.times;
  p.schedule_matrices = schedule.matrices;
  p.matrix.assign(schedule.matrices.begin(), schedule.matrices.begin() + 24);
  EXPECT_NEAR(row_at(p, 0, 0.5)[adm::C], 1.0f, 1e-6);
  for (float g : row_at(p, 0, 1.5)) EXPECT_EQ(g, 0.0f);
  for (float g : row_at(p, 1, 0.5)) EXPECT_EQ(g, 0.0f);

  // The plan itself uses the default threshold: everything plays.
  const AdmRenderPlan all = standard_plan(channels, doc);
  EXPECT_NEAR(row_at(all, 0, 1.5)[adm::C], 1.0f, 1e-6);
  EXPECT_NEAR(row_at(all, 1, 0.5)[adm::L], 1.0f, 1e-6);
}

// Values rendering cannot use stop the plan with a message that names them.
TEST(Bs2127Plan, UnusableObjectParametersAreErrors) {
  AdmDocument bad_screen;
  bad_screen.programme = R"(<audioProgrammeReferenceScreen aspectRatio="wide"/>)";
  AdmDocument zero_width;
  zero_width.programme = R"(<audioProgrammeReferenceScreen><screenWidth azimuth="0"/></audioProgrammeReferenceScreen>)";
  const struct {
    AdmDocument doc;
    std::string block;
    const char* message;
  } cases[] = {
      {with_object(R"(<gain gainUnit="furlongs">2</gain>)"), polar_block(0, 0), "gainUnit \"furlongs\""},
      {{}, polar_block(0, 0, R"(<gain gainUnit="percent">50</gain>)"), "gainUnit \"percent\""},
      {with_object(R"(<positionOffset coordinate="azimuth">5</positionOffset><positionOffset coordinate="X">0.1</positionOffset>)"),
       polar_block(0, 0), "mixes polar and Cartesian"},
      {with_object(R"(<positionOffset coordinate="azimuth">20</positionOffset>)"), polar_block(170, 0),
       "outside the allowed range"},
      {with_object(R"(<positionOffset coordinate="elevation">up</positionOffset>)"), polar_block(0, 0),
       "positionOffset is not a finite number"},
      {with_object(R"(<positionOffset coordinate="X">0.5</positionOffset>)"), polar_block(0, 0), "cannot move a polar"},
      {bad_screen, polar_block(0, 0, "<screenRef>1</screenRef>"), "not a number"},
      {zero_width, polar_block(0, 0, "<screenRef>1</screenRef>"), "no usable aspectRatio or screenWidth"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string e = plan_error({{"Obj", "Object", true, {c.block}, "Obj"}}, c.doc);
    EXPECT_NE(e.find(c.message), std::string::npos) << e;
    EXPECT_EQ(e.rfind("object on track 1", 0), 0u) << e;
  }
  // A screen no block refers to does not matter.
  EXPECT_EQ(plan_error({{"Obj", "Object", true, {polar_block(0, 0)}, "Obj"}}, bad_screen), "");
}

// Block times count from the object's start, and a block without times spans the object.
TEST(Bs2127Plan, BlocksCountFromTheObjectsStart) {
  const AdmChannel moving{"Obj", "Object", true,
                          {timed_block(0, 0.5, -1, 1, 0, kCube), timed_block(0.5, 0.5, 1, 1, 0, kCube)}, "Obj"};
  AdmRenderPlan p =
      standard_plan({moving}, with_object("", R"( start="00:00:02.00000" duration="00:00:01.00000")"));
  EXPECT_FLOAT_EQ(row_at(p, 0, 1.5)[adm::L], 0.0f);  // silent before the object starts
  EXPECT_FLOAT_EQ(row_at(p, 0, 2.25)[adm::L], 1.0f);
  EXPECT_NEAR(row_at(p, 0, 2.75)[adm::R], 0.5f, 1e-6);
  EXPECT_FLOAT_EQ(row_at(p, 0, 3.0)[adm::R], 0.0f);

  const AdmChannel untimed{"Obj", "Object", true, {polar_block(30, 0)}, "Obj"};
  p = standard_plan({untimed}, with_object("", R"( start="00:00:01.00000" duration="00:00:02.00000")"));
  EXPECT_FLOAT_EQ(row_at(p, 0, 0.5)[adm::L], 0.0f);
  EXPECT_FLOAT_EQ(row_at(p, 0, 1.0)[adm::L], 1.0f);
  EXPECT_FLOAT_EQ(row_at(p, 0, 2.999)[adm::L], 1.0f);
  EXPECT_FLOAT_EQ(row_at(p, 0, 3.0)[adm::L], 0.0f);

  EXPECT_NE(plan_error({moving}, with_object("", R"( duration="00:00:00.75000")")).find("ends after its audioObject"),
            std::string::npos);
  EXPECT_NE(plan_error({moving}, with_object("", R"( start="soon")")).find("start \"soon\" is not an ADM time"),
            std::string::npos);
}

// The EBU renderer's two "defaults" documents differ in their declared version only: with
// BS.2076-2 a divergent object's missing azimuthRange is 0 (it stays in the centre), before it
// was 45 degrees (it spreads to the sides).
TEST(Bs2127Plan, DeclaredVersionOfRealDocuments) {
  const auto dir = std::filesystem::path(VEMRA_TESTDATA_DIR) / "ebu-adm-renderer" / "adm-xml";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "third-party test data not present";
  bs2127::ObjectBlock divergent;
  divergent.position = bs2127::PolarPosition{0, 0, 1};
  divergent.divergence = bs2127::ObjectDivergence{0.5, {}, {}};
  for (const auto& [file, centred] : {std::pair{"defaults_v1.xml", false}, std::pair{"defaults_v2.xml", true}}) {
    SCOPED_TRACE(file);
    const auto bytes = vemra::test::read_file(dir / file);
    auto parsed = adm::parse_axml(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(std::holds_alternative<adm::AdmXmlIndex>(parsed));
    const adm::ObjectParams params = adm::object_params(std::get<adm::AdmXmlIndex>(parsed), "ATU_00000001");
    EXPECT_EQ(params.bs2076_2_or_later, centred);
    const auto context = std::get<bs2127::ObjectContext>(adm::object_context_for(params, false));
    const auto g = played(divergent, context);
    EXPECT_NEAR(g[adm::C], centred ? 1.0 : std::sqrt((1 - 0.5) / 1.5), 1e-9);
  }
}
