#include <gtest/gtest.h>

#include <cmath>

#include "native/bs2127/direct_speakers.h"

using namespace vemra::bs2127;

namespace {

const DirectSpeakersCalculator& calc470() {
  static const auto c = std::get<DirectSpeakersCalculator>(DirectSpeakersCalculator::create(*bs2051_layout("4+7+0")));
  return c;
}

std::map<std::string, double> nonzero(const std::vector<double>& g) {
  const auto layout = *bs2051_layout("4+7+0");
  std::map<std::string, double> out;
  for (size_t c = 0; c < g.size(); ++c)
    if (g[c] != 0) out[layout.channels[c].name] = g[c];
  return out;
}

std::map<std::string, double> gains(const DirectSpeakersBlock& b, const DirectSpeakersContext& ctx) {
  auto r = calc470().calculate(b, ctx);
  if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e;
  return nonzero(std::get<std::vector<double>>(r));
}

DirectSpeakersBlock labelled(const std::string& label, double az = 0, double el = 0) {
  DirectSpeakersBlock b;
  b.speaker_labels = {label};
  b.position = SpeakerPolarPosition{{az, {}, {}}, {el, {}, {}}, {1, {}, {}}};
  return b;
}

const double h = std::sqrt(0.5);

}  // namespace

TEST(DirectSpeakers, LabelNormalisation) {
  EXPECT_EQ(normalise_speaker_label("urn:itu:bs:2051:0:speaker:M+030"), "M+030");
  EXPECT_EQ(normalise_speaker_label("urn:itu:bs:2051:12:speaker:LFEL"), "LFE1");
  EXPECT_EQ(normalise_speaker_label("LFE"), "LFE1");
  EXPECT_EQ(normalise_speaker_label("LFER"), "LFE2");
  EXPECT_EQ(normalise_speaker_label("urn:itu:bs:2051:x:speaker:M+030"), "urn:itu:bs:2051:x:speaker:M+030");
  EXPECT_EQ(common_pack_layout("AP_00010005"), "4+5+0");
  EXPECT_EQ(common_pack_layout("AP_0001000c"), "0+5+0");
  EXPECT_EQ(common_pack_layout("AP_00011005"), "");
}

// Beds of the common ITU packs rendered to 7.1.4 by the fixed mapping table.
TEST(DirectSpeakers, CommonPackMappingTo470) {
  struct Case {
    const char* pack;
    const char* label;
    std::map<std::string, double> expected;
  };
  const Case cases[] = {
      {"AP_00010005", "M+110", {{"M+135", 1}}},
      {"AP_00010005", "M-110", {{"M-135", 1}}},
      {"AP_00010005", "U-030", {{"U-045", 1}}},
      {"AP_00010005", "U+110", {{"U+135", 1}}},
      {"AP_00010005", "M+000", {{"M+000", 1}}},
      {"AP_00010005", "LFE1", {{"LFE1", 1}}},
      {"AP_00010009", "M+060", {{"M+030", h}, {"M+090", h}}},  // no M+110 in 7.1.4
      {"AP_00010009", "U-090", {{"U-045", h}, {"U-135", h}}},
      {"AP_00010009", "T+000", {{"U+045", 0.5}, {"U-045", 0.5}, {"U+135", 0.5}, {"U-135", 0.5}}},
      {"AP_00010009", "M+180", {{"M+135", h}, {"M-135", h}}},
      {"AP_00010009", "B-045", {{"M-030", 1}}},
      {"AP_00010009", "LFE2", {{"LFE1", h}}},
      {"AP_00010009", "LFE1", {{"LFE1", h}}},
      {"AP_00010007", "UH+180", {{"U+135", h}, {"U-135", h}}},
  };
  for (const Case& c : cases) {
    DirectSpeakersContext ctx;
    ctx.pack_id = c.pack;
    const auto g = gains(labelled(c.label), ctx);
    ASSERT_EQ(g.size(), c.expected.size()) << c.pack << " " << c.label;
    for (const auto& [name, v] : c.expected) EXPECT_NEAR(g.at(name), v, 1e-15) << c.pack << " " << c.label;
  }
}

// The two added layouts: the rule table's later alternatives where a loudspeaker is missing,
// screen loudspeakers by label, and no LFE on two channels.
TEST(DirectSpeakers, CommonPackMappingToStereoAnd490) {
  struct Case {
    const char* layout;
    const char* pack;
    const char* label;
    std::map<std::string, double> expected;
  };
  const Case cases[] = {
      {"4+9+0", "AP_00010005", "M+110", {{"M+135", 1}}},
      {"4+9+0", "AP_00010005", "U-030", {{"U-045", 1}}},
      {"4+9+0", "AP_00010008", "M+SC", {{"M+SC", 1}}},
      {"4+9+0", "AP_00010008", "urn:itu:bs:2051:4:speaker:M-SC", {{"M-SC", 1}}},
      {"4+9+0", "AP_00010008", "LFE1", {{"LFE1", 1}}},
      {"4+9+0", "AP_00010009", "T+000", {{"U+045", 0.5}, {"U-045", 0.5}, {"U+135", 0.5}, {"U-135", 0.5}}},
      {"0+2+0", "AP_00010003", "M+000", {{"M+030", h}, {"M-030", h}}},
      {"0+2+0", "AP_00010003", "M-110", {{"M-030", h}}},
      {"0+2+0", "AP_00010005", "U+030", {{"M+030", 1}}},
      {"0+2+0", "AP_00010009", "T+000", {{"M+030", 0.5}, {"M-030", 0.5}}},
      {"0+2+0", "AP_00010009", "M+180", {{"M+030", 0.5}, {"M-030", 0.5}}},
      {"0+2+0", "AP_00010003", "LFE1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " " + c.pack + " " + c.label);
    const Layout layout = *bs2051_layout(c.layout);
    const auto calc = std::get<DirectSpeakersCalculator>(DirectSpeakersCalculator::create(layout));
    DirectSpeakersContext ctx;
    ctx.pack_id = c.pack;
    const auto r = calc.calculate(labelled(c.label, 45, 0), ctx);
    ASSERT_TRUE(std::holds_alternative<std::vector<double>>(r)) << std::get<std::string>(r);
    std::map<std::string, double> got;
    const auto& g = std::get<std::vector<double>>(r);
    for (size_t i = 0; i < g.size(); ++i)
      if (g[i] != 0) got[layout.channels[i].name] = g[i];
    ASSERT_EQ(got.size(), c.expected.size());
    for (const auto& [name, v] : c.expected) EXPECT_NEAR(got.at(name), v, 1e-15) << name;
  }

  // On two channels a polar position that only panning could place is refused by name; a cube
  // position still pans between the pair.
  const auto stereo = std::get<DirectSpeakersCalculator>(DirectSpeakersCalculator::create(*bs2051_layout("0+2+0")));
  const auto refused = stereo.calculate(labelled("Side", 100, 0), {});
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_NE(std::get<std::string>(refused).find("needs panning"), std::string::npos);
  DirectSpeakersBlock cube;
  cube.position = SpeakerCartesianPosition{{0, {}, {}}, {1, {}, {}}, {0, {}, {}}};
  const auto centre = std::get<std::vector<double>>(stereo.calculate(cube, {}));
  EXPECT_NEAR(centre[0], h, 1e-12);
  EXPECT_NEAR(centre[1], h, 1e-12);
}

// Without a common pack: the label, then the bounds, then the panner.
TEST(DirectSpeakers, LabelThenBoundsThenPanning) {
  EXPECT_EQ(gains(labelled("urn:itu:bs:2051:0:speaker:M-090", 10, 0), {}), (std::map<std::string, double>{{"M-090", 1}}));
  // Unknown label, nominal direction matches a loudspeaker.
  EXPECT_EQ(gains(labelled("Lss", 135, 0), {}), (std::map<std::string, double>{{"M+135", 1}}));
  // Bounds that take in one loudspeaker.
  DirectSpeakersBlock ranged = labelled("X", 120, 0);
  std::get<SpeakerPolarPosition>(ranged.position).azimuth = {120, 100, 140};
  EXPECT_EQ(gains(ranged, {}), (std::map<std::string, double>{{"M+135", 1}}));
  // Bounds with two equally near loudspeakers fall through to panning between them.
  DirectSpeakersBlock back = labelled("X", 180, 0);
  std::get<SpeakerPolarPosition>(back.position).azimuth = {180, 120, -120};
  const auto g = gains(back, {});
  ASSERT_EQ(g.size(), 2u);
  EXPECT_NEAR(g.at("M+135"), h, 1e-12);
  EXPECT_NEAR(g.at("M-135"), h, 1e-12);
  // Cube position on the right wall.
  DirectSpeakersBlock cube;
  cube.position = SpeakerCartesianPosition{{1, {}, {}}, {0, {}, {}}, {0, {}, {}}};
  EXPECT_EQ(gains(cube, {}), (std::map<std::string, double>{{"M-090", 1}}));
}

TEST(DirectSpeakers, LowFrequencyChannelsGoToTheLfe) {
  DirectSpeakersContext low;
  low.low_pass = 120;
  EXPECT_EQ(gains(labelled("Sub", 0, 0), low), (std::map<std::string, double>{{"LFE1", 1}}));
  // A high-pass as well: a full-range channel, matched by its direction.
  low.high_pass = 20;
  EXPECT_EQ(gains(labelled("Sub", 0, 0), low), (std::map<std::string, double>{{"M+000", 1}}));
  // Gains: block gain times object gain; muted objects are silent.
  DirectSpeakersBlock b = labelled("LFE");
  b.gain = 0.5;
  DirectSpeakersContext ctx;
  ctx.gain = 0.5;
  EXPECT_EQ(gains(b, ctx), (std::map<std::string, double>{{"LFE1", 0.25}}));
  ctx.mute = true;
  EXPECT_TRUE(gains(b, ctx).empty());
}

TEST(DirectSpeakers, NonFiniteInputIsAnError) {
  DirectSpeakersBlock b = labelled("M+030", NAN, 0);
  EXPECT_TRUE(std::holds_alternative<std::string>(calc470().calculate(b, {})));
}
