#include <gtest/gtest.h>

#include <cmath>

#include "native/bs2127/object_gains.h"
#include "native/bs2127/point_conversion.h"

using namespace vemra::bs2127;

namespace {

double h() { return std::sqrt(0.5); }

const ObjectGainCalculator& calc(const std::string& layout) {
  static std::map<std::string, ObjectGainCalculator> cache;
  auto it = cache.find(layout);
  if (it == cache.end())
    it = cache.emplace(layout, std::get<ObjectGainCalculator>(ObjectGainCalculator::create(*bs2051_layout(layout)))).first;
  return it->second;
}

BlockGains gains(const std::string& layout, const ObjectBlock& b, const ObjectContext& o = {}) {
  auto r = calc(layout).calculate(b, o);
  if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e;
  return std::get<BlockGains>(r);
}

ObjectBlock polar(double az, double el, double d = 1) {
  ObjectBlock b;
  b.position = PolarPosition{az, el, d};
  return b;
}

std::vector<double> point(const std::string& layout, Vec3 p) {
  const auto l = *bs2051_layout(layout);
  const auto panner = std::get<PointSourcePanner>(PointSourcePanner::create(l));
  std::vector<double> g(panner.channel_count()), out(l.channels.size(), 0.0);
  panner.gains(p, g);
  const auto idx = l.non_lfe_indices();
  for (size_t k = 0; k < idx.size(); ++k) out[idx[k]] = g[k];
  return out;
}

void expect_near(const std::vector<double>& a, const std::vector<double>& b, double tol = 1e-12) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t c = 0; c < a.size(); ++c) EXPECT_NEAR(a[c], b[c], tol) << "channel " << c;
}

size_t idx(const std::string& layout, const char* name) { return *bs2051_layout(layout)->index_of(name); }

}  // namespace

// Exclusion groups of every channel as the layout rules give them.
TEST(ZoneExclusion, DownmixGroups) {
  struct Case {
    const char* layout;
    const char* channel;
    const char* groups;
  };
  const Case cases[] = {
      {"4+7+0", "M+030", "M+030|M+000|M-030|M+090|M-090|M+135|M-135|U+045|U-045|U+135|U-135"},
      {"4+7+0", "M+000", "M+000|M+030,M-030|M+090,M-090|M+135,M-135|U+045,U-045|U+135,U-135"},
      {"4+7+0", "M+090", "M+090|M-090|M+135|M+030|M+000|M-030|M-135|U+045,U+135|U-045,U-135"},
      {"4+7+0", "M+135", "M+135|M-135|M+090|M-090|M+030|M+000|M-030|U+135|U-135|U+045|U-045"},
      {"4+7+0", "U+045", "U+045|U-045|U+135|U-135|M+030|M+000|M-030|M+090|M-090|M+135|M-135"},
      {"4+7+0", "U+135", "U+135|U-135|U+045|U-045|M+135|M-135|M+090|M-090|M+030|M+000|M-030"},
      {"4+7+0", "M-090", "M-090|M+090|M-135|M-030|M+000|M+030|M+135|U-045,U-135|U+045,U+135"},
      {"4+5+0", "M+030", "M+030|M+000|M-030|M+110|M-110|U+030|U-030|U+110|U-110"},
      {"4+5+0", "M+000", "M+000|M+030,M-030|M+110,M-110|U+030,U-030|U+110,U-110"},
      {"4+5+0", "M+110", "M+110|M-110|M+030|M+000|M-030|U+110|U-110|U+030|U-030"},
      {"4+5+0", "U+030", "U+030|U-030|U+110|U-110|M+030|M+000|M-030|M+110|M-110"},
      {"4+5+0", "U+110", "U+110|U-110|U+030|U-030|M+110|M-110|M+030|M+000|M-030"},
  };
  for (const Case& c : cases) {
    const Layout layout = *bs2051_layout(c.layout);
    const ZoneDownmix downmix(layout);
    const auto non_lfe = layout.non_lfe_indices();
    size_t me = 0;
    while (layout.channels[non_lfe[me]].name != c.channel) ++me;
    std::string text;
    for (const auto& group : downmix.groups(me)) {
      if (!text.empty()) text += "|";
      for (size_t k = 0; k < group.size(); ++k) text += (k ? "," : "") + layout.channels[non_lfe[group[k]]].name;
    }
    EXPECT_EQ(text, c.groups) << c.layout << " " << c.channel;
  }
}

// A polar object in an excluded zone is moved in power to the next group; an allocentric one is
// panned over the remaining loudspeakers, and a side loudspeaker takes its row with it.
TEST(ZoneExclusion, PolarDownmixAndCubeRowRemoval) {
  ObjectBlock b = polar(30, 0);
  b.zone_exclusion = {PolarZone{-10, 10, 20, 40}};
  auto g = gains("4+7+0", b);
  EXPECT_NEAR(g.direct[idx("4+7+0", "M+000")], 1.0, 1e-12);
  EXPECT_NEAR(g.direct[idx("4+7+0", "M+030")], 0.0, 1e-12);

  ObjectBlock cube;
  cube.cartesian = true;
  cube.position = CartesianPosition{-1, 0, 0};
  cube.zone_exclusion = {PolarZone{-10, 10, 80, 100}};  // M+090 only
  g = gains("4+7+0", cube);
  EXPECT_EQ(g.direct[idx("4+7+0", "M+090")], 0.0);
  EXPECT_EQ(g.direct[idx("4+7+0", "M-090")], 0.0);
  EXPECT_NEAR(g.direct[idx("4+7+0", "M+030")], h(), 1e-12);
  EXPECT_NEAR(g.direct[idx("4+7+0", "M+135")], h(), 1e-12);
  // Excluding everything excludes nothing.
  cube.zone_exclusion = {CartesianZone{-1, -1, -1, 1, 1, 1}};
  g = gains("4+7+0", cube);
  EXPECT_NEAR(g.direct[idx("4+7+0", "M+090")], 1.0, 1e-12);
}

// Screen edge lock moves the object to the reproduction screen's edge; on a layout with U+045 the
// allocentric path also compensates the azimuth.
TEST(ObjectGains, ScreenEdgeLock) {
  ObjectBlock b = polar(0, 0);
  b.screen_edge_lock = {"left", "top"};
  const auto edges = std::get<ScreenEdges>(screen_edges(default_screen()));
  EXPECT_NEAR(edges.left, 29, 1e-12);
  EXPECT_NEAR(edges.top, 17.29708889, 1e-8);
  expect_near(gains("4+7+0", b).direct, point("4+7+0", cart(edges.left, edges.top, 1)));

  ObjectBlock cube;
  cube.cartesian = true;
  cube.position = CartesianPosition{0, 1, 0};
  cube.screen_edge_lock = {"right", "top"};
  const Polar locked = compensate_position({edges.right, edges.top, 1});
  // Above ear height the +-30 degree span shrinks towards +-20.
  EXPECT_NEAR(locked.az, -(30 - 10 * edges.top / 30) * 29.0 / 30.0, 1e-12);
  const Vec3 target = cube_from_polar(locked.az, locked.el, locked.dist);
  ObjectBlock direct = cube;
  direct.screen_edge_lock = {};
  direct.position = CartesianPosition{target.x, target.y, target.z};
  expect_near(gains("4+7+0", cube).direct, gains("4+7+0", direct).direct);
}

TEST(ObjectGains, GainMuteDiffuseAndLfe) {
  ObjectBlock b = polar(-30, 0);
  b.gain = 0.5;
  b.diffuse = 0.25;
  ObjectContext o;
  o.gain = 0.8;
  const auto g = gains("4+7+0", b, o);
  EXPECT_NEAR(g.direct[idx("4+7+0", "M-030")], 0.4 * std::sqrt(0.75), 1e-15);
  EXPECT_NEAR(g.diffuse[idx("4+7+0", "M-030")], 0.4 * 0.5, 1e-15);
  EXPECT_EQ(g.direct[idx("4+7+0", "LFE1")], 0.0);
  o.mute = true;
  for (double x : gains("4+7+0", b, o).direct) EXPECT_EQ(x, 0.0);
}

// Positions at the centre and huge extents still give finite unit-power gains.
TEST(ObjectGains, DegenerateButValidInputs) {
  for (const bool cartesian : {false, true}) {
    ObjectBlock b = polar(0, 0, 0);
    b.cartesian = cartesian;
    b.width = 360;
    b.height = 360;
    b.depth = 5;
    double sum = 0;
    for (double x : gains("4+7+0", b).direct) {
      EXPECT_TRUE(std::isfinite(x));
      sum += x * x;
    }
    EXPECT_NEAR(sum, 1.0, 1e-9);
  }
}

TEST(ObjectGains, UnusableMetadataIsAnError) {
  const auto err = [](const ObjectBlock& b, const ObjectContext& o = {}) {
    auto r = calc("4+7+0").calculate(b, o);
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : std::string();
  };
  EXPECT_NE(err(polar(NAN, 0)), "");
  ObjectBlock wide = polar(0, 0);
  wide.width = INFINITY;
  EXPECT_NE(err(wide), "");
  ObjectBlock screen = polar(10, 0);
  screen.screen_ref = true;
  ObjectContext o;
  o.reference_screen = PolarScreen{1.78, 0, 0, 1, -58};  // right edge left of the left edge
  EXPECT_NE(err(screen, o).find("reference screen"), std::string::npos);
  ObjectContext offset;
  offset.position_offset = CartesianPosition{0.1, 0, 0};
  EXPECT_NE(err(polar(0, 0), offset).find("positionOffset"), std::string::npos);
  offset.position_offset = PolarPosition{170, 0, 0};
  EXPECT_NE(err(polar(20, 0), offset).find("outside"), std::string::npos);
}

// 4+9+0 with its screen loudspeakers renders objects on both paths at unit power, and a cube
// position on a screen loudspeaker plays on it alone.
TEST(ObjectGains, ScreenLoudspeakerLayoutOnBothPaths) {
  for (const bool cube : {false, true}) {
    for (double az = -180; az < 180; az += 7.5) {
      for (double el : {-40.0, 0.0, 20.0, 60.0}) {
        ObjectBlock b = polar(az, el);
        if (cube) {
          b.cartesian = true;
          b.position = CartesianPosition{-std::sin(az * M_PI / 180), std::cos(az * M_PI / 180), el / 90};
        }
        const auto g = gains("4+9+0", b);
        double power = 0;
        for (double x : g.direct) power += x * x;
        ASSERT_NEAR(power, 1.0, 1e-9) << (cube ? "cube " : "polar ") << az << " " << el;
        EXPECT_EQ(g.direct[idx("4+9+0", "LFE1")], 0.0);
      }
    }
  }
  ObjectBlock screen;
  screen.cartesian = true;
  screen.position = CartesianPosition{0.5, 1, 0};
  EXPECT_NEAR(gains("4+9+0", screen).direct[idx("4+9+0", "M-SC")], 1.0, 1e-12);
}
