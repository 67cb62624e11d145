// The render callback step by step, driven by the manual clock.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "tests/engine/harness.h"

namespace vemra::engine::test {
namespace {

std::vector<float> constant_frames(size_t frames, const std::vector<float>& values) {
  std::vector<float> s;
  s.reserve(frames * values.size());
  for (size_t k = 0; k < frames; ++k) s.insert(s.end(), values.begin(), values.end());
  return s;
}

TEST(RenderCallback, StaticMatrixGainsToTheSample) {
  TempDir dir;
  auto src = vemra::test::ramp(4800, 2);
  auto path = write_float_wav(dir, "ramp.wav", 2, 48000, src);
  auto c = manual_context(path, 4800);
  ASSERT_TRUE(c);
  std::vector<float> m(24);
  for (int i = 0; i < 2; ++i)
    for (int o = 0; o < 12; ++o) m[i * 12 + o] = 0.05f * (i + 1) + 0.01f * o;
  ASSERT_EQ(atmos2_set_render_matrix(c.get(), m.data(), 2, m.size()), 0);
  auto out = pull(c.get(), 1024, 12);
  for (uint32_t k = 0; k < 1024; ++k)
    for (int o = 0; o < 12; ++o) {
      const float x0 = src[k * 2], x1 = src[k * 2 + 1];
      float want = 0.0f;
      if (x0 != 0.0f) want += m[o] * x0;
      if (x1 != 0.0f) want += m[12 + o] * x1;
      ASSERT_FLOAT_EQ(out[k * 12 + o], want) << "frame " << k << " slot " << o;
    }
  EXPECT_NEAR(atmos2_position(c.get()), 1024.0 / 48000.0, 1e-12);
}

TEST(RenderCallback, SilentInputsAreSkippedSoTheirGainsNeverReachTheOutput) {
  TempDir dir;
  auto path = write_float_wav(dir, "left.wav", 2, 48000, constant_frames(2048, {0.25f, 0.0f}));
  auto c = manual_context(path, 2048);
  ASSERT_TRUE(c);
  std::vector<float> m(24, 0.0f);
  m[0] = 1.0f;
  for (int o = 0; o < 12; ++o) m[12 + o] = INFINITY;  // a silent channel with a wild gain
  ASSERT_EQ(atmos2_set_render_matrix(c.get(), m.data(), 2, m.size()), 0);
  auto out = pull(c.get(), 512, 12);
  for (uint32_t k = 0; k < 512; ++k) {
    EXPECT_EQ(out[k * 12], 0.25f);
    for (int o = 1; o < 12; ++o) ASSERT_EQ(out[k * 12 + o], 0.0f);
  }
}

// Gains of a schedule at time t, as a reference independent of the engine's code. Of two
// keyframes at one time the later holds from that time on: a jump.
double ref_gain(const std::vector<double>& times, const std::vector<float>& mats, int stride, int j, double t) {
  const size_t last = times.size() - 1;
  if (t >= times[last]) return mats[last * stride + j];
  if (t <= times[0]) return mats[j];
  size_t lo = 0;
  while (times[lo + 1] <= t) ++lo;
  double gap = times[lo + 1] - times[lo];
  double f = gap > 0 ? (t - times[lo]) / gap : 0;
  return mats[lo * stride + j] + (mats[(lo + 1) * stride + j] - mats[lo * stride + j]) * f;
}

// Slices of 700 frames: keyframes fall inside slices, and every frame gets the schedule's
// gains at its own time.
TEST(RenderCallback, ScheduleGivesEveryFrameTheGainsOfItsOwnTime) {
  struct Case {
    const char* name;
    std::vector<double> times;
  };
  const Case cases[] = {
      {"three keyframes inside the file", {0.5, 1.25, 2.0}},
      {"several keyframes inside one slice", {0.5, 0.51, 0.52, 0.53, 2.0}},
      {"a jump", {0.9999999, 1.0}},
      {"equal times jump", {1.0, 1.0}},
  };
  TempDir dir;
  const uint32_t rate = 8000, frames = 3 * rate;
  auto src = vemra::test::ramp(frames, 2);
  auto path = write_float_wav(dir, "ramp.wav", 2, rate, src);
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = manual_context(path, 8000);
    ASSERT_TRUE(c);
    const int stride = 24;
    std::vector<float> mats(tc.times.size() * stride);
    for (size_t i = 0; i < mats.size(); ++i) mats[i] = float((i * 37 % 23) / 40.0);
    ASSERT_EQ(atmos2_set_render_schedule(c.get(), tc.times.data(), mats.data(), uint32_t(tc.times.size()), 2,
                                         tc.times.size(), mats.size()),
              0);
    uint64_t pos = 0;
    const uint32_t n = 700;
    while (pos + n <= frames) {
      wait_for_ring(c.get(), n);
      auto out = pull(c.get(), n, 12);
      for (uint32_t k = 0; k < n; ++k)
        for (int o = 0; o < 12; ++o) {
          double want = 0;
          for (int i = 0; i < 2; ++i)
            want += src[(pos + k) * 2 + i] * ref_gain(tc.times, mats, stride, i * 12 + o, double(pos + k) / rate);
          ASSERT_NEAR(out[k * 12 + o], want, 2e-6) << "position " << pos + k << " slot " << o;
        }
      pos += n;
    }
  }
}

// A replaced plan takes over whole at the next block, on the same decoded stream: the frames
// run on without a gap or repeat, and a schedule in the new plan follows the position.
TEST(RenderCallback, ReplacedPlanTakesOverAtTheNextBlock) {
  TempDir dir;
  const uint32_t rate = 8000;
  auto src = vemra::test::ramp(3 * rate, 2);
  auto path = write_float_wav(dir, "ramp.wav", 2, rate, src);
  auto c = manual_context(path, 2 * rate);
  ASSERT_TRUE(c);
  std::vector<float> front(24, 0.0f), centre(24, 0.0f);
  front[0 * 12 + 0] = front[1 * 12 + 1] = 1.0f;
  centre[0 * 12 + 2] = centre[1 * 12 + 2] = 0.5f;
  // Without a plan there is nothing to replace: the file plays unrendered at its own width.
  EXPECT_EQ(atmos2_replace_render_plan(c.get(), front.data(), 2, nullptr, nullptr, 0, 24, 0, 0), -2);
  ASSERT_EQ(atmos2_set_render_matrix(c.get(), front.data(), 2, front.size()), 0);
  const std::vector<float> two(48, 0.0f);
  const double t2[] = {0.0, 1.0};
  struct Case {
    const char* what;
    const float* matrix;
    uint32_t channels;
    const double* times;
    const float* matrices;
    uint32_t keyframes;
    size_t matrix_len, times_len, matrices_len;
    int32_t want;
  };
  const Case refusals[] = {
      {"null matrix", nullptr, 2, nullptr, nullptr, 0, 24, 0, 0, -1},
      {"one keyframe", front.data(), 2, t2, two.data(), 1, 24, 1, 24, -1},
      {"short matrix", front.data(), 2, nullptr, nullptr, 0, 23, 0, 0, -9},
      {"short matrices", front.data(), 2, t2, two.data(), 2, 24, 2, 47, -9},
      {"width differs", front.data(), 1, nullptr, nullptr, 0, 12, 0, 0, -3},
  };
  for (const auto& tc : refusals)
    EXPECT_EQ(atmos2_replace_render_plan(c.get(), tc.matrix, tc.channels, tc.times, tc.matrices, tc.keyframes,
                                         tc.matrix_len, tc.times_len, tc.matrices_len),
              tc.want)
        << tc.what;
  EXPECT_EQ(atmos2_replace_render_plan(nullptr, front.data(), 2, nullptr, nullptr, 0, 24, 0, 0), -1);

  auto before = pull(c.get(), 500, 12);
  ASSERT_EQ(atmos2_replace_render_plan(c.get(), centre.data(), 2, nullptr, nullptr, 0, 24, 0, 0), 0);
  auto after = pull(c.get(), 500, 12);
  // A schedule from centre (at 0.1 s) to front (at 0.2 s) replaces the matrix in turn.
  const double times[] = {0.1, 0.2};
  std::vector<float> mats(centre);
  mats.insert(mats.end(), front.begin(), front.end());
  ASSERT_EQ(atmos2_replace_render_plan(c.get(), centre.data(), 2, times, mats.data(), 2, 24, 2, 48), 0);
  auto scheduled = pull(c.get(), 800, 12);
  for (size_t k = 0; k < 500; ++k) {
    ASSERT_EQ(before[k * 12 + 0], src[k * 2]) << k;
    ASSERT_EQ(before[k * 12 + 2], 0.0f) << k;
    ASSERT_EQ(after[k * 12 + 0], 0.0f) << k;
    const size_t f = 500 + k;
    ASSERT_FLOAT_EQ(after[k * 12 + 2], 0.5f * src[f * 2] + 0.5f * src[f * 2 + 1]) << k;
  }
  for (size_t k = 0; k < 800; ++k) {
    const size_t f = 1000 + k;
    const double w = std::clamp((double(f) / rate - 0.1) / 0.1, 0.0, 1.0);  // share of the front keyframe
    ASSERT_NEAR(scheduled[k * 12 + 0], w * src[f * 2], 2e-6) << f;
    ASSERT_NEAR(scheduled[k * 12 + 2], (1 - w) * 0.5 * (src[f * 2] + src[f * 2 + 1]), 2e-6) << f;
  }
  EXPECT_NEAR(atmos2_position(c.get()), 1800.0 / rate, 1e-12);
}

TEST(RenderCallback, UnrenderedSourcesAreNarrowedOrWidenedToTheEngineWidth) {
  struct Case {
    uint16_t file_channels;
    uint32_t ring_width, engine_width;
  };
  const Case cases[] = {{1, 1, 1}, {2, 2, 2}, {6, 12, 12}, {16, 16, 12}};
  TempDir dir;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.file_channels);
    std::vector<float> values(tc.file_channels);
    for (uint16_t ch = 0; ch < tc.file_channels; ++ch) values[ch] = 0.01f * (ch + 1);
    auto path = write_float_wav(dir, "f" + std::to_string(tc.file_channels) + ".wav", tc.file_channels, 48000,
                                constant_frames(2000, values));
    auto c = manual_context(path, 2000);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->ring_channels, tc.ring_width);
    EXPECT_EQ(atmos2_channel_test_width(c.get()), int32_t(tc.engine_width));
    uint32_t lufs_channels = 0, lufs_rate = 0;
    std::vector<float> drained(256 * 12);
    auto out = pull(c.get(), 256, tc.engine_width);
    for (uint32_t k = 0; k < 256; ++k)
      for (uint32_t ch = 0; ch < tc.engine_width; ++ch)
        ASSERT_EQ(out[k * tc.engine_width + ch], ch < tc.file_channels ? values[ch] : 0.0f) << ch;
    EXPECT_EQ(atmos2_drain_samples(c.get(), drained.data(), 256, &lufs_channels, &lufs_rate), 256u);
    EXPECT_EQ(lufs_channels, tc.engine_width);
    EXPECT_EQ(lufs_rate, 48000u);
    EXPECT_EQ(drained[tc.engine_width - 1], tc.engine_width <= tc.file_channels ? values[tc.engine_width - 1] : 0.0f);
  }
}

std::string meter_text(Atmos2Context* c) {
  char* t = atmos2_get_meter_json(c);
  std::string s = t;
  free(t);
  return s;
}

TEST(RenderCallback, MetersDescribeTheLastBlockBeforeMutesAndGain) {
  TempDir dir;
  auto mono = manual_context(write_float_wav(dir, "mono.wav", 1, 48000, constant_frames(1000, {0.5f})), 1000);
  ASSERT_TRUE(mono);
  EXPECT_EQ(meter_text(mono.get()),
            R"({"available":true,"mode":"stereo","sequence":0,"channels":[{"label":"L","rms":0.00000,"peak":0.00000}]})");

  std::vector<float> values = {0.5f, -0.25f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.125f};
  auto c = manual_context(write_float_wav(dir, "twelve.wav", 12, 48000, constant_frames(1000, values)), 1000);
  ASSERT_TRUE(c);
  atmos2_set_channel_mutes(c.get(), 0x3);
  atmos2_set_output_trim(c.get(), 0.5f);
  auto out = pull(c.get(), 100, 12);
  EXPECT_EQ(out[0], 0.0f);                // muted
  EXPECT_EQ(out[11], 0.0625f);            // trimmed
  const std::string t = meter_text(c.get());
  EXPECT_EQ(t.rfind(R"({"available":true,"mode":"multichannel","sequence":1,"channels":[{"label":"L","rms":0.50000,"peak":0.50000},{"label":"R","rms":0.25000,"peak":0.25000},{"label":"C")", 0), 0u) << t;
  EXPECT_NE(t.find(R"({"label":"Rtr","rms":0.12500,"peak":0.12500}]})"), std::string::npos) << t;

  c->rms[0].store(NAN);
  c->peak[0].store(3.0f);
  EXPECT_NE(meter_text(c.get()).find(R"({"label":"L","rms":0.00000,"peak":1.00000})"), std::string::npos);
  EXPECT_EQ(meter_text(nullptr), R"({"available":false,"channels":[]})");
}

TEST(RenderCallback, LimiterAndClipFlags) {
  TempDir dir;
  auto path = write_float_wav(dir, "hot.wav", 2, 48000, constant_frames(4000, {1.0f, 0.495f}));
  auto c = manual_context(path, 4000);
  ASSERT_TRUE(c);
  atmos2_set_output_trim(c.get(), 2.0f);
  auto out = pull(c.get(), 64, 2);
  EXPECT_LT(out[0], 1.0f);
  EXPECT_GT(out[0], 0.999f);
  EXPECT_EQ(out[1], 0.99f);  // at the threshold: untouched
  EXPECT_EQ(atmos2_get_clip_flags(c.get()), 0x1u);
  EXPECT_EQ(atmos2_get_clip_flags(c.get()), 0u);  // read and cleared

  atmos2_set_output_limiter(c.get(), 0);
  out = pull(c.get(), 64, 2);
  EXPECT_EQ(out[0], 2.0f);
  EXPECT_EQ(atmos2_get_clip_flags(c.get()), 0x1u);

  atmos2_set_output_limiter(c.get(), 1);
  atmos2_set_volume(c.get(), 0.25f);  // gain 0.5: nothing reaches full scale
  out = pull(c.get(), 64, 2);
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(atmos2_get_clip_flags(c.get()), 0u);

  atmos2_set_output_trim(c.get(), NAN);  // not finite: unity
  atmos2_set_volume(c.get(), 7.0f);      // clamped to 1
  out = pull(c.get(), 64, 2);
  EXPECT_EQ(out[1], 0.495f);
}

// The channel-test generator written out from its definition.
std::vector<float> reference_pink(size_t n, uint32_t ramp) {
  uint64_t x = 0x9e3779b97f4a7c15ull;
  double b[7] = {};
  std::vector<float> out;
  for (size_t k = 0; k < n; ++k) {
    double r = k < ramp ? double(k + 1) / ramp : 1.0;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    double w = double(int64_t(x * 0x2545F4914F6CDD1Dull)) / 9223372036854775808.0;
    b[0] = 0.99886 * b[0] + w * 0.0555179;
    b[1] = 0.99332 * b[1] + w * 0.0750759;
    b[2] = 0.96900 * b[2] + w * 0.1538520;
    b[3] = 0.86650 * b[3] + w * 0.3104856;
    b[4] = 0.55000 * b[4] + w * 0.5329522;
    b[5] = -0.7616 * b[5] - w * 0.0168980;
    double pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
    b[6] = w * 0.115926;
    out.push_back(float(r * (pink * 0.06)));
  }
  return out;
}

TEST(RenderCallback, ChannelTestPlaysTheSameRampedPinkNoiseOnOneSlotWhilePaused) {
  TempDir dir;
  auto c = manual_context(write_float_wav(dir, "prog.wav", 12, 48000, constant_frames(4000, std::vector<float>(12, 0.3f))), 4000);
  ASSERT_TRUE(c);
  const uint32_t buffered = c->ring.used();
  EXPECT_EQ(atmos2_set_channel_test(c.get(), 12), -2);
  EXPECT_EQ(atmos2_set_channel_test(c.get(), 40), -1);
  EXPECT_EQ(atmos2_set_channel_test(c.get(), -2), -1);
  ASSERT_EQ(atmos2_set_channel_test(c.get(), 3), 0);
  EXPECT_EQ(atmos2_get_channel_test(c.get()), 3);

  const auto want = reference_pink(600, 240);
  auto a = pull(c.get(), 300, 12);
  auto b = pull(c.get(), 300, 12);
  a.insert(a.end(), b.begin(), b.end());
  for (size_t k = 0; k < 600; ++k)
    for (int ch = 0; ch < 12; ++ch) ASSERT_EQ(a[k * 12 + ch], ch == 3 ? want[k] : 0.0f) << k << "/" << ch;
  EXPECT_EQ(c->ring.used(), buffered);  // the paused programme stays where it was
  EXPECT_EQ(atmos2_position(c.get()), 0.0);

  // Another slot and back: the sequence starts again.
  ASSERT_EQ(atmos2_set_channel_test(c.get(), 5), 0);
  pull(c.get(), 10, 12);
  ASSERT_EQ(atmos2_set_channel_test(c.get(), 3), 0);
  auto again = pull(c.get(), 300, 12);
  for (size_t k = 0; k < 300; ++k) ASSERT_EQ(again[k * 12 + 3], want[k]);

  ASSERT_EQ(atmos2_set_channel_test(c.get(), -1), 0);
  auto prog = pull(c.get(), 10, 12);
  EXPECT_EQ(prog[3], 0.3f);

  ASSERT_EQ(atmos2_set_render_mode(c.get(), 3), 0);
  EXPECT_EQ(atmos2_channel_test_width(c.get()), 2);
  EXPECT_EQ(atmos2_set_channel_test(c.get(), 2), -2);
  EXPECT_EQ(atmos2_set_channel_test(c.get(), 1), 0);
}

TEST(RenderCallback, StereoDownmix) {
  const float h = 0.7071068f;
  struct Case {
    const char* name;
    uint32_t mode;
    std::vector<float> in;
    std::vector<float> want;  // device channels
  };
  std::vector<float> bed = {0.1f, 0.2f, 0.3f, 0.4f, 0.05f, 0.06f, 0.07f, 0.08f, 0.09f, 0.01f, 0.02f, 0.03f};
  const float l = 0.1f + h * 0.3f + h * 0.05f + h * 0.07f + h * 0.09f + h * 0.02f + 0.4f * 0.5f;
  const float r = 0.2f + h * 0.3f + h * 0.06f + h * 0.08f + h * 0.01f + h * 0.03f + 0.4f * 0.5f;
  const Case cases[] = {
      {"mono reaches both sides alike", 3, {0.3f}, {0.3f, 0.3f}},
      {"mono reaches both ears alike", 2, {0.3f}, {0.3f, 0.3f}},
      {"stereo stays L/R without LFE", 3, {0.3f, -0.2f}, {0.3f, -0.2f}},
      {"7.1.4 folds with the LFE at half gain", 3, bed, {l, r}},
      {"binaural without a renderer plays the downmix", 2, bed, {l, r}},
  };
  TempDir dir;
  int i = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto path = write_float_wav(dir, std::to_string(i++) + ".wav", uint16_t(tc.in.size()), 48000, constant_frames(500, tc.in));
    auto c = manual_context(path, 500);
    ASSERT_TRUE(c);
    ASSERT_EQ(atmos2_set_render_mode(c.get(), tc.mode), 0);
    EXPECT_EQ(c->client_channels.load(), 2u);
    auto out = pull(c.get(), 100, 2);
    for (uint32_t k = 0; k < 100; k += 33) {
      EXPECT_NEAR(out[k * 2], tc.want[0], 1e-6);
      EXPECT_NEAR(out[k * 2 + 1], tc.want[1], 1e-6);
    }
  }
}

TEST(RenderCallback, DeviceBuffersWiderThanTheWorkingWidthGetSilence) {
  TempDir dir;
  auto c = manual_context(write_float_wav(dir, "st.wav", 2, 48000, constant_frames(3000, {0.5f, -0.5f})), 3000);
  ASSERT_TRUE(c);
  auto planar = pull(c.get(), 128, 5);
  for (uint32_t k = 0; k < 128; ++k) {
    EXPECT_EQ(planar[k * 5], 0.5f);
    EXPECT_EQ(planar[k * 5 + 1], -0.5f);
    for (int ch = 2; ch < 5; ++ch) ASSERT_EQ(planar[k * 5 + ch], 0.0f);
  }
  // One interleaved buffer declaring four channels, with room for more frames than asked.
  std::vector<float> inter(4 * 200, -7.0f);
  Engine2Buffer buf{4, uint32_t(inter.size() * 4), inter.data()};
  Engine2BufferList list{1, &buf};
  engine2_RenderCallback(c.get(), nullptr, 0, 0, 100, &list);
  for (uint32_t k = 0; k < 200; ++k) {
    EXPECT_EQ(inter[k * 4], k < 100 ? 0.5f : 0.0f);
    EXPECT_EQ(inter[k * 4 + 1], k < 100 ? -0.5f : 0.0f);
    EXPECT_EQ(inter[k * 4 + 2], 0.0f);
    EXPECT_EQ(inter[k * 4 + 3], 0.0f);
  }
  // Null arguments and zero frames are harmless.
  EXPECT_EQ(engine2_RenderCallback(nullptr, nullptr, 0, 0, 10, &list), 0);
  EXPECT_EQ(engine2_RenderCallback(c.get(), nullptr, 0, 0, 0, &list), 0);
  EXPECT_EQ(engine2_RenderCallback(c.get(), nullptr, 0, 0, 10, nullptr), 0);
}

TEST(RenderCallback, EmptyRingGivesSilenceAndKeepsPositionAndMeters) {
  TempDir dir;
  auto c = manual_context(write_float_wav(dir, "short.wav", 2, 48000, constant_frames(100, {0.5f, 0.5f})), 100);
  ASSERT_TRUE(c);
  auto out = pull(c.get(), 256, 2);  // 100 frames of programme, then silence
  EXPECT_EQ(out[99 * 2], 0.5f);
  EXPECT_EQ(out[100 * 2], 0.0f);
  EXPECT_EQ(c->position_frames.load(), 100u);
  out = pull(c.get(), 256, 2);
  for (float v : out) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(c->position_frames.load(), 100u);
  EXPECT_EQ(c->meter_sequence.load(), 1u);
  EXPECT_EQ(c->peak[0].load(), 0.5f);
}

TEST(RenderCallback, OversizedRequestsRenderAtMostOneSlice) {
  TempDir dir;
  auto c = manual_context(write_float_wav(dir, "long.wav", 1, 48000, constant_frames(20000, {0.25f})), 20000);
  ASSERT_TRUE(c);
  auto out = pull(c.get(), 10000, 1);
  EXPECT_EQ(out[8191], 0.25f);
  EXPECT_EQ(out[8192], 0.0f);
  EXPECT_EQ(c->position_frames.load(), 8192u);
}

TEST(PlanSetters, RefuseBadArgumentsWithTheirCodes) {
  TempDir dir;
  auto c = manual_context(write_float_wav(dir, "st.wav", 2, 48000, constant_frames(100, {0, 0})), 100);
  ASSERT_TRUE(c);
  std::vector<float> m(24 * 3, 0.1f);
  std::vector<double> t = {0, 1, 2};
  EXPECT_EQ(atmos2_set_render_matrix(nullptr, m.data(), 2, 24), -1);
  EXPECT_EQ(atmos2_set_render_matrix(c.get(), nullptr, 2, 24), -1);
  EXPECT_EQ(atmos2_set_render_matrix(c.get(), m.data(), 0, 24), -1);
  EXPECT_EQ(atmos2_set_render_matrix(c.get(), m.data(), 129, 129 * 12), -1);
  EXPECT_EQ(atmos2_set_render_matrix(c.get(), m.data(), 2, 23), -9);
  EXPECT_EQ(atmos2_set_render_matrix(c.get(), m.data(), 3, 36), -3);
  EXPECT_EQ(atmos2_set_render_schedule(c.get(), t.data(), m.data(), 1, 2, 1, 24), -1);
  EXPECT_EQ(atmos2_set_render_schedule(c.get(), nullptr, m.data(), 2, 2, 2, 48), -1);
  EXPECT_EQ(atmos2_set_render_schedule(c.get(), t.data(), m.data(), 3, 2, 2, 72), -9);
  EXPECT_EQ(atmos2_set_render_schedule(c.get(), t.data(), m.data(), 3, 2, 3, 71), -9);
  EXPECT_EQ(atmos2_set_render_schedule(c.get(), t.data(), m.data(), 2, 3, 2, 72), -3);
  EXPECT_EQ(c->plan.plan(), nullptr);
  EXPECT_EQ(atmos2_set_render_schedule(c.get(), t.data(), m.data(), 3, 2, 3, 72), 0);
  EXPECT_EQ(atmos2_set_render_matrix(c.get(), m.data(), 2, 24), 0);
  ASSERT_NE(c->plan.plan(), nullptr);
  EXPECT_TRUE(c->plan.plan()->schedule && c->plan.plan()->matrix);  // one keeps the other
  EXPECT_EQ(atmos2_channel_test_width(c.get()), 12);
  EXPECT_EQ(c->lufs.width(), 12u);
}

TEST(NullContext, EveryOperationIsNeutral) {
  EXPECT_EQ(atmos2_create(nullptr), nullptr);
  EXPECT_EQ(atmos2_create(""), nullptr);
  EXPECT_EQ(atmos2_create("/nonexistent/file.wav"), nullptr);
  atmos2_destroy(nullptr);
  atmos2_play(nullptr);
  atmos2_pause(nullptr);
  atmos2_seek(nullptr, 1.0);
  atmos2_set_output_device(nullptr, "x");
  atmos2_set_channel_mutes(nullptr, 1);
  atmos2_set_output_trim(nullptr, 1);
  atmos2_set_volume(nullptr, 1);
  atmos2_set_output_limiter(nullptr, 1);
  atmos2_reset_lufs_ring(nullptr);
  EXPECT_EQ(atmos2_position(nullptr), 0.0);
  EXPECT_EQ(atmos2_duration(nullptr), 0.0);
  EXPECT_FALSE(atmos2_is_playing(nullptr));
  EXPECT_FALSE(atmos2_has_next_track(nullptr));
  EXPECT_EQ(atmos2_get_clip_flags(nullptr), 0u);
  EXPECT_EQ(atmos2_set_channel_test(nullptr, 0), -2);
  EXPECT_EQ(atmos2_get_channel_test(nullptr), -2);
  EXPECT_EQ(atmos2_channel_test_width(nullptr), -2);
  EXPECT_EQ(atmos2_set_render_mode(nullptr, 0), -1);
  EXPECT_EQ(atmos2_get_render_mode(nullptr), 0u);
  EXPECT_EQ(atmos2_set_head_pose(nullptr, 0, 0, 0), -1);
  EXPECT_EQ(atmos2_lufs_dropped_frames(nullptr), 0u);
  EXPECT_EQ(atmos2_lufs_surround_order(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(atmos2_run_offline(nullptr), -1);
  uint32_t ch = 9, sr = 9;
  float buf[4];
  EXPECT_EQ(atmos2_drain_samples(nullptr, buf, 1, &ch, &sr), 0u);
  EXPECT_EQ(ch, 0u);
  EXPECT_EQ(sr, 0u);
  char* a = atmos2_get_analysis_json(nullptr);
  EXPECT_STREQ(a, R"({"correlation":null,"bands":null,"sr":0})");
  free(a);
}

TEST(LoudnessRing, DrainsWhatWasRenderedAndCountsOverflow) {
  TempDir dir;
  auto c = manual_context(write_float_wav(dir, "st.wav", 2, 48000, vemra::test::ramp(90000, 2)), 8192);
  ASSERT_TRUE(c);
  uint32_t ch = 9, sr = 9;
  std::vector<float> dst(8192 * 2);
  EXPECT_EQ(atmos2_drain_samples(c.get(), dst.data(), 0, &ch, &sr), 0u);
  EXPECT_EQ(ch, 0u);
  EXPECT_EQ(sr, 0u);
  EXPECT_EQ(atmos2_drain_samples(c.get(), nullptr, 10, &ch, &sr), 0u);

  auto out = pull(c.get(), 1000, 2);
  ASSERT_EQ(atmos2_drain_samples(c.get(), dst.data(), 8192, &ch, &sr), 1000u);
  EXPECT_EQ(ch, 2u);
  EXPECT_EQ(sr, 48000u);
  EXPECT_EQ(std::memcmp(dst.data(), out.data(), 2000 * sizeof(float)), 0);

  // 70 000 frames into a 65 536-frame ring: the oldest are dropped and counted.
  uint32_t pulled = 0;
  while (pulled < 70000) {
    wait_for_ring(c.get(), 5000);
    pull(c.get(), 5000, 2);
    pulled += 5000;
  }
  EXPECT_EQ(atmos2_lufs_dropped_frames(c.get()), 70000u - 65535u);
  EXPECT_EQ(atmos2_drain_samples(c.get(), dst.data(), 8192, &ch, &sr), 8192u);
  // The oldest kept frame is programme frame 1000 + 70000 − 65535.
  const auto src = vemra::test::ramp(90000, 2);
  EXPECT_EQ(dst[0], src[(1000 + 70000 - 65535) * 2]);
  atmos2_reset_lufs_ring(c.get());
  EXPECT_EQ(atmos2_lufs_dropped_frames(c.get()), 0u);
  EXPECT_EQ(atmos2_drain_samples(c.get(), dst.data(), 8192, &ch, &sr), 0u);
}

}  // namespace
}  // namespace vemra::engine::test
