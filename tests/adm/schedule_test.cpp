#include <gtest/gtest.h>

#include <cmath>

#include "vemra-engine/src/adm/schedule.h"

using namespace vemra::adm;

namespace {

AdmBlock block(std::optional<double> rtime, std::optional<double> duration, Position p) {
  AdmBlock b;
  b.rtime = rtime;
  b.duration = duration;
  b.position = p;
  return b;
}

AdmBlock jump(double rtime, std::optional<double> interpolation, Position p) {
  AdmBlock b = block(rtime, std::nullopt, p);
  b.jump_position = true;
  b.interpolation_length = interpolation;
  return b;
}

void expect_steps(const std::vector<double>& times, size_t from, size_t to, double step) {
  for (size_t i = from + 1; i <= to; ++i) EXPECT_NEAR(times[i] - times[i - 1], step, 1e-9) << "at " << i;
}

const Position kFront{0, 1, 0}, kRight{1, 0, 0}, kLeft{-1, 0, 0};

}  // namespace

TEST(Schedule, RampIsRefinedOnlyWhileMoving) {
  std::vector<AdmBlock> blocks = {block(0, 2, kFront), block(2, 2, kRight)};
  Schedule s = build_schedule({}, {{1, blocks, kFront, 1, {}}}, 1);
  ASSERT_TRUE(s.is_dynamic);
  // 0, 2, then 0.05 s steps up to 4.
  ASSERT_EQ(s.times.size(), 2u + 39u + 1u);
  EXPECT_DOUBLE_EQ(s.times[0], 0);
  EXPECT_DOUBLE_EQ(s.times[1], 2);
  EXPECT_DOUBLE_EQ(s.times.back(), 4);
  expect_steps(s.times, 1, s.times.size() - 1, 0.05);
  ASSERT_EQ(s.matrices.size(), s.times.size() * 12);
  EXPECT_FLOAT_EQ(s.matrices[2], 1.0f);                       // C at 0
  for (const Route& r : object_routes(kRight, 1)) EXPECT_FLOAT_EQ(s.matrices[(s.times.size() - 1) * 12 + r.slot], r.gain);
  ASSERT_EQ(s.positions.size(), s.times.size() * 3);
  EXPECT_NEAR(s.positions[s.positions.size() - 3], 1.0, 1e-6);
}

TEST(Schedule, Jumps) {
  struct {
    const char* name;
    std::optional<double> interpolation;
    std::vector<double> expected;
  } cases[] = {
      {"instant", 0.0, {0, 2 - 1e-6, 2}},
      {"absent length", std::nullopt, {0, 2 - 1e-6, 2}},
      {"interpolated", 0.2, {0, 2, 2.05, 2.1, 2.15, 2.2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<AdmBlock> blocks = {block(0, 2, kFront), jump(2, c.interpolation, kLeft)};
    Schedule s = build_schedule({}, {{1, blocks, kFront, 1, {}}}, 1);
    ASSERT_EQ(s.times.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_NEAR(s.times[i], c.expected[i], 1e-9);
  }
}

TEST(Schedule, StaticPlansHaveNoSchedule) {
  std::vector<AdmBlock> one = {block(0, 10, kRight)};
  Schedule s = build_schedule({{2, {{C, 1}}}}, {{1, one, kFront, 1, {}}, {3, {}, kLeft, 0.5f, {}}}, 3);
  EXPECT_FALSE(s.is_dynamic);
  EXPECT_TRUE(s.times.empty());
  EXPECT_TRUE(s.matrices.empty());
  EXPECT_EQ(s.positions, (std::vector<float>{1, 0, 0, -1, 0, 0}));
}

TEST(Schedule, SharedTimesKeepStaticRoutes) {
  std::vector<AdmBlock> a = {block(0, 1, kFront), block(1, 1, kRight), block(2, 1, kLeft)};
  std::vector<AdmBlock> b = {block(0, 1, kLeft), block(1, 1, kFront), block(2, 1, kRight)};
  Schedule s = build_schedule({{4, {{LFE, 1}}}}, {{1, a, kFront, 1, {}}, {2, b, kFront, 1, {}}, {3, {}, kRight, 1, {}}}, 4);
  ASSERT_TRUE(s.is_dynamic);
  EXPECT_DOUBLE_EQ(s.times.front(), 0);
  EXPECT_DOUBLE_EQ(s.times[1], 1);  // both still until their second block
  EXPECT_DOUBLE_EQ(s.times.back(), 3);
  expect_steps(s.times, 1, s.times.size() - 1, 0.05);
  for (size_t k = 0; k < s.times.size(); ++k) {
    const float* m = &s.matrices[k * 4 * 12];
    for (const Route& r : object_routes(kRight, 1)) EXPECT_FLOAT_EQ(m[2 * 12 + r.slot], r.gain) << "static object at " << s.times[k];
    EXPECT_FLOAT_EQ(m[3 * 12 + LFE], 1.0f) << "bed at " << s.times[k];
  }
  ASSERT_EQ(s.positions.size(), s.times.size() * 3 * 3);
}

TEST(Schedule, ManyKeyframesAreNotRefined) {
  // 20000 alternating jumps: 40000 distinct times, each gets its own matrix.
  std::vector<AdmBlock> blocks = {block(0, std::nullopt, kFront)};
  for (int i = 1; i <= 20000; ++i) blocks.push_back(jump(i * 0.5, std::nullopt, i % 2 ? kLeft : kFront));
  Schedule s = build_schedule({}, {{1, blocks, kFront, 1, {}}}, 1);
  ASSERT_EQ(s.times.size(), 40001u);
  EXPECT_NEAR(s.times[1], 0.5 - 1e-6, 1e-9);
  EXPECT_DOUBLE_EQ(s.times.back(), 10000);
}

TEST(Schedule, RefinementStepGrowsToStayBounded) {
  // One slow move over 3000 s: 0.05 s steps would give 60000 keyframes.
  std::vector<AdmBlock> blocks = {block(0, std::nullopt, kFront), block(0, 3000, kRight)};
  Schedule s = build_schedule({}, {{1, blocks, kFront, 1, {}}}, 1);
  ASSERT_TRUE(s.is_dynamic);
  EXPECT_LE(s.times.size(), kMaxKeyframes);
  EXPECT_GT(s.times.size(), kMaxKeyframes / 2);
  const double step = s.times[1] - s.times[0];
  EXPECT_NEAR(step, 0.05 * (60001.0 / 40000.0) * 1.2, 1e-9);  // first pass: 60001 times
}

TEST(Schedule, SubdividePassBounds) {
  std::vector<std::vector<ObjectKeyframe>> moving = {
      {ObjectKeyframe{{}, 0, kFront, 1}, ObjectKeyframe{{}, 1e9, kRight, 1}}};
  auto out = subdivide_pass({0, 1e9}, moving, 0.05);
  EXPECT_EQ(out.size(), kMaxSubdividedTimes + 1);
  EXPECT_EQ(subdivide_pass({0, 1}, moving, 0.0).size(), 2u);
  EXPECT_EQ(subdivide_pass({0, 1}, moving, std::nan("")).size(), 2u);
  EXPECT_EQ(subdivide_pass({0, 1}, {}, 0.05).size(), 2u);
}
