#include <gtest/gtest.h>

#include "native/bs2127/gain_timeline.h"

using namespace vemra::bs2127;

namespace {

constexpr uint32_t kRate = 48000;

ObjectBlock timed(Time rtime, Time duration) {
  ObjectBlock b;
  b.rtime = rtime;
  b.duration = duration;
  return b;
}

GainTimeline build(const std::vector<ObjectBlock>& blocks, std::vector<std::vector<double>> gains,
                   ObjectContext object = {}) {
  auto r = GainTimeline::build(blocks, std::move(gains), object, kRate);
  if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e;
  return std::get<GainTimeline>(std::move(r));
}

std::string build_error(const std::vector<ObjectBlock>& blocks, ObjectContext object = {}) {
  auto r = GainTimeline::build(blocks, std::vector<std::vector<double>>(blocks.size(), {1.0}), object, kRate);
  return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : std::string("built");
}

double at(const GainTimeline& t, int64_t n, size_t c) {
  std::vector<double> g(t.channel_count());
  t.gains_at(n, g);
  return g[c];
}

// Renders a unit input through the timeline in calls of uneven size and returns channel c.
std::vector<float> rendered(const GainTimeline& t, int64_t first, size_t frames, size_t c) {
  std::vector<std::vector<float>> out(t.channel_count(), std::vector<float>(frames, 0.f));
  std::vector<float*> ptrs;
  for (auto& o : out) ptrs.push_back(o.data());
  const std::vector<float> in(frames, 1.f);
  size_t done = 0, step = 7;
  while (done < frames) {
    const size_t n = std::min(step, frames - done);
    std::vector<float*> shifted;
    for (float* p : ptrs) shifted.push_back(p + done);
    t.render(in.data() + done, n, first + int64_t(done), shifted.data());
    done += n;
    step = step * 3 % 1000 + 1;
  }
  return out[c];
}

}  // namespace

// A jump lands on the first sample at or after the block start, even between samples; the ramp of
// a continuing block starts there and reaches the new gains at the block's end.
TEST(GainTimeline, JumpAndInterpolatedMoveLandToTheSample) {
  // Block edges at 10000.5 and 20000.25 samples.
  const Time edge1{20001, 96000}, edge2{80001, 192000};
  std::vector<ObjectBlock> blocks = {timed({0, 1}, edge1), timed(edge1, {80001 - 40002, 192000}),
                                     timed(edge2, {30000 * 4 - 80001, 192000})};
  blocks[1].jump_position = true;  // no interpolationLength: jumps
  const auto tl = build(blocks, {{1.0, 0.0}, {0.0, 1.0}, {0.5, 0.25}});

  EXPECT_EQ(at(tl, 10000, 0), 1.0);
  EXPECT_EQ(at(tl, 10001, 0), 0.0);
  EXPECT_EQ(at(tl, 10001, 1), 1.0);
  // Third block ramps from (0, 1) over its whole length: 20000.25 .. 30000 samples.
  const double s0 = 20000.25, s1 = 30000;
  EXPECT_EQ(at(tl, 20000, 1), 1.0);
  for (int64_t n : {20001, 25000, 29999}) {
    const double t = (n - s0) / (s1 - s0);
    EXPECT_DOUBLE_EQ(at(tl, n, 0), 0.5 * t) << n;
    EXPECT_DOUBLE_EQ(at(tl, n, 1), (1 - t) + 0.25 * t) << n;
  }
  // After the last block the object is silent.
  EXPECT_EQ(at(tl, 30000, 0), 0.0);

  const auto c0 = rendered(tl, 9990, 20020, 0);
  for (int64_t n = 9990; n < 30010; ++n) EXPECT_FLOAT_EQ(c0[size_t(n - 9990)], float(at(tl, n, 0))) << n;
}

TEST(GainTimeline, InterpolationLengthShorterThanBlockThenHolds) {
  std::vector<ObjectBlock> blocks = {timed({0, 1}, {1, 10}), timed({1, 10}, {1, 10})};
  blocks[1].jump_position = true;
  blocks[1].interpolation_length = Time{1, 100};  // 480 samples
  const auto tl = build(blocks, {{0.0}, {1.0}});
  EXPECT_EQ(at(tl, 4799, 0), 0.0);
  EXPECT_EQ(at(tl, 4800, 0), 0.0);
  EXPECT_DOUBLE_EQ(at(tl, 4800 + 240, 0), 0.5);
  EXPECT_DOUBLE_EQ(at(tl, 4800 + 479, 0), 479.0 / 480.0);
  EXPECT_EQ(at(tl, 4800 + 480, 0), 1.0);
  EXPECT_EQ(at(tl, 9599, 0), 1.0);
}

// A block after a gap starts at its own gains; the gap is silent.
TEST(GainTimeline, GapMeansNoRamp) {
  const auto tl = build({timed({0, 1}, {1, 10}), timed({2, 10}, {1, 10})}, {{1.0}, {0.5}});
  EXPECT_EQ(at(tl, 4799, 0), 1.0);
  EXPECT_EQ(at(tl, 4800, 0), 0.0);
  EXPECT_EQ(at(tl, 9599, 0), 0.0);
  EXPECT_EQ(at(tl, 9600, 0), 0.5);
  EXPECT_EQ(at(tl, 14399, 0), 0.5);
}

// Untimed blocks span the object; object start shifts every block.
TEST(GainTimeline, ObjectStartAndUntimedBlock) {
  ObjectContext object;
  object.start = Time{1, 2};
  object.duration = Time{1, 1};
  const auto tl = build({ObjectBlock{}}, {{0.75}}, object);
  EXPECT_EQ(at(tl, 23999, 0), 0.0);
  EXPECT_EQ(at(tl, 24000, 0), 0.75);
  EXPECT_EQ(at(tl, 71999, 0), 0.75);
  EXPECT_EQ(at(tl, 72000, 0), 0.0);
}

TEST(GainTimeline, UnusableTimingIsAnError) {
  ObjectBlock only_rtime;
  only_rtime.rtime = Time{0, 1};
  EXPECT_NE(build_error({only_rtime}).find("together"), std::string::npos);
  EXPECT_NE(build_error({timed({0, 1}, {1, 1}), timed({1, 2}, {1, 1})}).find("overlaps"), std::string::npos);
  ObjectBlock long_ramp = timed({1, 1}, {1, 1});
  long_ramp.jump_position = true;
  long_ramp.interpolation_length = Time{3, 2};
  EXPECT_NE(build_error({timed({0, 1}, {1, 1}), long_ramp}).find("longer"), std::string::npos);
  ObjectContext short_object;
  short_object.duration = Time{1, 2};
  EXPECT_NE(build_error({timed({0, 1}, {1, 1})}, short_object).find("after its object"), std::string::npos);
  EXPECT_NE(build_error({timed({0, 1}, {1, 0})}).find("out of range"), std::string::npos);
  EXPECT_NE(build_error({timed({-1, 1}, {1, 1})}).find("out of range"), std::string::npos);
}
