#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "native/bs2127/point_source_panner.h"
#include "tests/bs2127/bs2127_data.h"

using namespace vemra::bs2127;
using vemra::bs2127::test::close;

namespace {

PointSourcePanner panner_for(const std::string& name) {
  auto layout = bs2051_layout(name);
  EXPECT_TRUE(layout.has_value()) << name;
  auto made = PointSourcePanner::create(*layout);
  if (auto* e = std::get_if<std::string>(&made)) ADD_FAILURE() << *e;
  return std::get<PointSourcePanner>(std::move(made));
}

std::vector<double> pan(const PointSourcePanner& p, Vec3 v) {
  std::vector<double> g(p.channel_count());
  EXPECT_TRUE(p.gains(v, g));
  return g;
}

class ReferenceGrid : public testing::TestWithParam<std::string> {};

}  // namespace

// Every direction of the reference grid, both layouts, within the reference tolerance.
TEST_P(ReferenceGrid, MatchesReferenceGains) {
  const auto data = test::read_json(test::conformance_dir() / ("psp_pvs_" + GetParam() + ".json"));
  const auto layout = *bs2051_layout(GetParam());
  std::vector<std::string> names;
  for (size_t i : layout.non_lfe_indices()) names.push_back(layout.channels[i].name);
  ASSERT_EQ(data["channels"].get<std::vector<std::string>>(), names);

  const PointSourcePanner panner = panner_for(GetParam());
  const double atol = data["tolerance_abs"].get<double>();
  size_t checked = 0, failed = 0;
  double worst = 0;
  for (const auto& point : data["points"]) {
    const auto pos = point["position"].get<std::vector<double>>();
    const auto expected = point["gains"].get<std::vector<double>>();
    const auto g = pan(panner, {pos[0], pos[1], pos[2]});
    bool ok = true;
    for (size_t c = 0; c < g.size(); ++c) {
      worst = std::max(worst, std::abs(g[c] - expected[c]));
      ok = ok && close(g[c], expected[c], atol);
    }
    if (!ok && ++failed <= 5)
      ADD_FAILURE() << "az " << point["azimuth"] << " el " << point["elevation"] << " differs";
    ++checked;
  }
  EXPECT_EQ(checked, 465u);
  EXPECT_EQ(failed, 0u);
  RecordProperty("max_abs_error", std::to_string(worst));
  std::printf("%s: %zu directions, max |error| %.3g\n", GetParam().c_str(), checked, worst);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ReferenceGrid, testing::Values("4+7+0", "4+5+0"),
                         [](const auto& info) { return info.param == "4+7+0" ? "L470" : "L450"; });

TEST(PointSourcePanner, PolesAndLoudspeakerDirections) {
  const PointSourcePanner p = panner_for("4+7+0");
  // Below: the virtual loudspeaker shares equally over the seven middle-layer channels.
  const auto down = pan(p, {0, 0, -1});
  for (size_t c = 0; c < 7; ++c) EXPECT_NEAR(down[c], 1 / std::sqrt(7.0), 1e-12);
  for (size_t c = 7; c < 11; ++c) EXPECT_NEAR(down[c], 0, 1e-12);
  // Above: the four upper channels.
  const auto up = pan(p, {0, 0, 1});
  for (size_t c = 0; c < 7; ++c) EXPECT_NEAR(up[c], 0, 1e-12);
  for (size_t c = 7; c < 11; ++c) EXPECT_NEAR(up[c], 0.5, 1e-12);
  // Straight at a loudspeaker: that loudspeaker alone, whatever the length of the vector.
  const auto layout = *bs2051_layout("4+7+0");
  const auto idx = layout.non_lfe_indices();
  for (size_t c = 0; c < idx.size(); ++c) {
    const auto& s = layout.channels[idx[c]];
    const auto g = pan(p, cart(s.nominal_az, s.nominal_el, 0.3));
    for (size_t k = 0; k < g.size(); ++k) EXPECT_NEAR(g[k], k == c ? 1.0 : 0.0, 1e-12) << s.name;
  }
}

TEST(PointSourcePanner, NoDirectionGivesNoGains) {
  const PointSourcePanner p = panner_for("4+5+0");
  std::vector<double> g(p.channel_count(), 7.0);
  EXPECT_FALSE(p.gains({0, 0, 0}, g));
  EXPECT_FALSE(p.gains({NAN, 1, 0}, g));
  EXPECT_FALSE(p.gains({INFINITY, 0, 0}, g));
  for (double x : g) EXPECT_EQ(x, 0.0);
}

// Every layout the library knows pans every direction to unit power with no negative gain, and
// neighbouring directions get neighbouring gains (no seam between regions).
TEST(PointSourcePanner, EveryLayoutCoversTheSphereSmoothly) {
  std::mt19937 rng(5);
  std::normal_distribution<double> n;
  for (const auto& name : bs2051_layout_names()) {
    if (name == "0+2+0") continue;  // no loudspeakers around the listener: refused, see below
    const PointSourcePanner p = panner_for(name);
    for (int i = 0; i < 3000; ++i) {
      const Vec3 v{n(rng), n(rng), n(rng)};
      const auto g = pan(p, v);
      double sum = 0;
      for (double x : g) {
        EXPECT_GE(x, 0.0);
        sum += x * x;
      }
      ASSERT_NEAR(sum, 1.0, 1e-9) << name;
      const auto g2 = pan(p, v + Vec3{1e-7, -1e-7, 1e-7});
      for (size_t c = 0; c < g.size(); ++c) ASSERT_NEAR(g[c], g2[c], 1e-4) << name;
    }
  }
}

// 4+9+0's screen loudspeakers are vertices like any other: their own direction plays on them alone,
// and they share a direction between them and the centre. Two loudspeakers cannot be panned over.
TEST(PointSourcePanner, ScreenLoudspeakersAndTheTwoChannelLayout) {
  const auto layout = *bs2051_layout("4+9+0");
  ASSERT_EQ(layout.channels.size(), 14u);
  const PointSourcePanner p = panner_for("4+9+0");
  const auto at = [&](const char* name) {
    size_t k = 0;
    for (size_t i : layout.non_lfe_indices()) {
      if (layout.channels[i].name == name) return k;
      ++k;
    }
    ADD_FAILURE() << name;
    return k;
  };
  EXPECT_NEAR(pan(p, cart(15, 0, 1))[at("M+SC")], 1.0, 1e-12);
  EXPECT_NEAR(pan(p, cart(-15, 0, 1))[at("M-SC")], 1.0, 1e-12);
  const auto between = pan(p, cart(7.5, 0, 1));
  EXPECT_GT(between[at("M+SC")], 0.5);
  EXPECT_GT(between[at("M+000")], 0.5);
  EXPECT_EQ(between[at("M+030")], 0.0);
  // Their cube position follows from their direction: halfway between centre and the corner.
  const Vec3 cube = layout.channels[*layout.index_of("M+SC")].cube;
  EXPECT_NEAR(cube.x, -0.5, 1e-12);
  EXPECT_NEAR(cube.y, 1.0, 1e-12);
  EXPECT_NEAR(cube.z, 0.0, 1e-12);

  auto stereo = PointSourcePanner::create(*bs2051_layout("0+2+0"));
  ASSERT_TRUE(std::holds_alternative<std::string>(stereo));
  EXPECT_NE(std::get<std::string>(stereo).find("0+2+0"), std::string::npos);
}
