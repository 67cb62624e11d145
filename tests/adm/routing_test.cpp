#include <gtest/gtest.h>

#include <cmath>

#include "vemra-engine/src/adm/routing.h"

using namespace vemra::adm;

namespace {

constexpr float kHalf = 0.70710677f;

// Routes folded into one gain per slot, for comparison.
std::array<float, kSlotCount> gains(const Routes& routes) {
  std::array<float, kSlotCount> g{};
  for (const Route& r : routes) g[r.slot] += r.gain;
  return g;
}

void expect_gains(const Routes& routes, std::initializer_list<std::pair<Slot, float>> expected) {
  std::array<float, kSlotCount> want{};
  for (auto [s, v] : expected) want[s] = v;
  auto got = gains(routes);
  for (size_t s = 0; s < kSlotCount; ++s) EXPECT_NEAR(got[s], want[s], 1e-5) << "slot " << kSlotLabels[s];
}

float power(const Routes& routes) {
  float p = 0;
  for (const Route& r : routes) p += r.gain * r.gain;
  return p;
}

BlockRenderMeta meta_of(const AdmBlock& b) { return block_render_meta(b); }

}  // namespace

TEST(Routing, BedNames) {
  struct {
    const char* name;
    std::optional<Routes> routes;
  } cases[] = {
      {"RoomCentricLeft", Routes{{L, 1}}},
      {"Right", Routes{{R, 1}}},
      {"centre", Routes{{C, 1}}},
      {"RoomCentricCenter", Routes{{C, 1}}},
      {"RoomCentricCentre", std::nullopt},
      {"Room-Centric_LFE", Routes{{LFE, 1}}},
      {"LSS", Routes{{Ls, 1}}},
      {"RoomCentricRightRearSurround", Routes{{Rrs, 1}}},
      {"RoomCentricLeftTopSurround", Routes{{Ltf, kHalf}, {Ltr, kHalf}}},
      {"rts", Routes{{Rtf, kHalf}, {Rtr, kHalf}}},
      {"Dialogue", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bed_routes(c.name), c.routes);
  }
  EXPECT_TRUE(is_lfe_label("lfe1"));
  EXPECT_TRUE(is_lfe_label("LFE2"));
  EXPECT_FALSE(is_lfe_label("LFE3"));
}

TEST(Routing, DirectionPanning) {
  const double t = std::atan2(0.5, 1.0) * 180 / M_PI / 30.0;  // 26.565 degrees between C and R
  struct {
    const char* name;
    Position p;
    std::initializer_list<std::pair<Slot, float>> expected;
  } cases[] = {
      {"front centre", {0, 1, 0}, {{C, 1}}},
      {"between C and R", {0.5f, 1, 0}, {{C, float(std::cos(t * M_PI / 2))}, {R, float(std::sin(t * M_PI / 2))}}},
      {"height pair", {0, 1, 1}, {{Ltf, kHalf}, {Rtf, kHalf}}},
      {"behind: wrap-around pair", {0, -1, 0}, {{Rrs, kHalf}, {Lrs, kHalf}}},
      {"on the left speaker", {-0.5f, 0.8660254f, 0}, {{L, 1}}},
      {"below the horizon is ear level", {0, 1, -1}, {{C, 1}}},
      {"half height", {0, 1, 0.5f}, {{C, float(std::sqrt(0.75))}, {Ltf, 0.5f * kHalf}, {Rtf, 0.5f * kHalf}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_gains(object_routes(c.p, 1.0f), c.expected);
  }
  // Wrap-around order: the lower speaker of the pair comes first.
  auto behind = layer_routes(kEarRing, -180, 1);
  ASSERT_EQ(behind.size(), 2u);
  EXPECT_EQ(behind[0].slot, Rrs);
  EXPECT_EQ(layer_routes(kEarRing, 540, 2).front(), (Route{Rrs, float(2 * kHalf)}));
}

TEST(Routing, PositionsWithoutADirectionSpreadOverTheirLayer) {
  const float ear = float(1 / std::sqrt(7.0)), top = 0.5f;
  const double up = M_PI / 2;  // 90 degrees elevation as the polar conversion gives it
  const float az = float(30 * M_PI / 180);
  struct {
    const char* name;
    Position p;
    std::initializer_list<std::pair<Slot, float>> expected;
  } cases[] = {
      {"room centre", {0, 0, 0}, {{L, ear}, {R, ear}, {C, ear}, {Ls, ear}, {Rs, ear}, {Lrs, ear}, {Rrs, ear}}},
      {"straight overhead", {0, 0, 1}, {{Ltf, top}, {Rtf, top}, {Ltr, top}, {Rtr, top}}},
      {"90 degrees elevation", {float(-std::sin(az) * std::cos(up)), float(std::cos(az) * std::cos(up)), 1},
       {{Ltf, top}, {Rtf, top}, {Ltr, top}, {Rtr, top}}},
      {"half height at the centre", {0, 0, 0.5f},
       {{L, ear * 0.8660254f}, {R, ear * 0.8660254f}, {C, ear * 0.8660254f}, {Ls, ear * 0.8660254f},
        {Rs, ear * 0.8660254f}, {Lrs, ear * 0.8660254f}, {Rrs, ear * 0.8660254f},
        {Ltf, top * 0.5f}, {Rtf, top * 0.5f}, {Ltr, top * 0.5f}, {Rtr, top * 0.5f}}},
      {"a direction from the centre radius on pans as before", {0, float(kCentreRadius), 0}, {{C, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_gains(object_routes(c.p, 1.0f), c.expected);
    EXPECT_NEAR(power(object_routes(c.p, 1.0f)), 1.0f, 1e-5);
  }
}

// Lines through the room centre and through the point overhead, in several directions: no
// slot's gain jumps between neighbouring positions, and the power stays whole.
TEST(Routing, GainsStayContinuousThroughTheCentreAndOverhead) {
  constexpr double kStep = 1e-4;
  for (float z : {0.0f, 1.0f}) {
    for (double heading : {0.0, 30.0, 90.0, 137.0}) {
      SCOPED_TRACE("z " + std::to_string(z) + " heading " + std::to_string(heading));
      const double dx = std::sin(heading * M_PI / 180), dy = std::cos(heading * M_PI / 180);
      auto previous = gains(object_routes({float(-0.3 * dx), float(-0.3 * dy), z}, 1));
      double worst = 0;
      for (double s = -0.3 + kStep; s <= 0.3; s += kStep) {
        const Position p{float(s * dx), float(s * dy), z};
        const auto now = gains(object_routes(p, 1));
        for (size_t k = 0; k < kSlotCount; ++k) worst = std::max(worst, double(std::fabs(now[k] - previous[k])));
        ASSERT_NEAR(power(object_routes(p, 1)), 1.0f, 1e-4) << s;
        previous = now;
      }
      EXPECT_LT(worst, 0.02);
    }
  }
}

TEST(Routing, DivergenceSplitsTheSource) {
  AdmBlock b;
  b.divergence = 1;
  b.divergence_azimuth_range = 30;
  expect_gains(object_routes_with_meta({0, 1, 0}, meta_of(b), 1), {{L, kHalf}, {R, kHalf}});
  b.divergence = 0.5f;
  b.divergence_azimuth_range.reset();  // 45 degrees: sides between L/Ls and R/Rs
  auto routes = object_routes_with_meta({0, 1, 0}, meta_of(b), 1);
  EXPECT_NEAR(gains(routes)[C], std::sqrt(0.5), 1e-6);
  EXPECT_NEAR(power(routes), 1.0, 1e-5);
}

TEST(Routing, ChannelLock) {
  AdmBlock b;
  b.channel_lock = true;
  b.channel_lock_max_distance = 0.1f;
  expect_gains(source_routes({0.95f, 1, 0}, meta_of(b), 0.5f), {{R, 0.5f}});
  EXPECT_EQ(source_routes({0.5f, 1, 0}, meta_of(b), 1), object_routes({0.5f, 1, 0}, 1));
  b.channel_lock_max_distance.reset();
  expect_gains(source_routes({0.5f, 1, 0}, meta_of(b), 1), {{R, 1}});  // equally near C and R: the lower slot
}

TEST(Routing, ExclusionZoneKeepsPower) {
  AdmBlock b;
  b.zones.push_back(Zone{0.9f, 1, -1, 1, -1, 1});
  const BlockRenderMeta meta = meta_of(b);
  for (Slot s : {R, Rs, Rrs, Rtf, Rtr, LFE}) EXPECT_TRUE(meta.excluded[s]) << kSlotLabels[s];
  for (Slot s : {L, C, Ls, Lrs, Ltf, Ltr}) EXPECT_FALSE(meta.excluded[s]) << kSlotLabels[s];

  const Position p{0.5f, 1, 0.3f};
  auto before = object_routes(p, 1);
  auto after = source_routes(p, meta, 1);
  for (const Route& r : after) EXPECT_FALSE(meta.excluded[r.slot]) << kSlotLabels[r.slot];
  EXPECT_NEAR(power(after), power(before), 1e-5);
  // Everything excluded: the unfiltered routes stand.
  EXPECT_EQ(source_routes({1, 1, 0}, meta, 1), object_routes({1, 1, 0}, 1));
  // Channel lock skips excluded speakers.
  b.channel_lock = true;
  expect_gains(source_routes({0.95f, 1, 0}, meta_of(b), 1), {{C, 1}});
}
