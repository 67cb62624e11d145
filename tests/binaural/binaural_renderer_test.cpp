#include "native/binaural/binaural_renderer.h"

#include <gtest/gtest.h>
#include <mysofa.h>

#include <array>
#include <atomic>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "tests/support/test_support.h"

namespace vemra::binaural {
namespace {

constexpr double kRate = 48000;
constexpr int kL = 0, kR = 1, kC = 2, kLfe = 3, kLs = 4, kRtf = 9, kRtr = 11;

struct Ears {
  std::vector<float> left, right;
};

// Feeds `mono` into one slot in calls of `call_frames`, then a tail of silence
// long enough to flush latency and response.
Ears render_slot(BinauralRenderer& r, int slot, const std::vector<float>& mono, uint32_t call_frames = 256) {
  const size_t total = mono.size() + r.latency_frames() + r.hrir_length();
  std::vector<float> bed(total * 12, 0.0f);
  for (size_t i = 0; i < mono.size(); ++i) bed[i * 12 + slot] = mono[i];
  Ears out{std::vector<float>(total), std::vector<float>(total)};
  for (size_t at = 0; at < total; at += call_frames) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(call_frames, total - at));
    r.process_interleaved(bed.data() + at * 12, n, out.left.data() + at, out.right.data() + at);
  }
  return out;
}

double rms_db(const std::vector<float>& x) {
  double s = 0;
  for (float v : x) s += double(v) * v;
  return 10.0 * std::log10(s / x.size() + 1e-30);
}

// Lag (samples) at which the right ear best matches the left; positive: right is later.
int interaural_lag(const Ears& e, int max_lag = 60) {
  int best = 0;
  double best_corr = -1e30;
  const int n = static_cast<int>(e.left.size());
  for (int lag = -max_lag; lag <= max_lag; ++lag) {
    double c = 0;
    for (int i = std::max(0, -lag); i < n && i + lag < n; ++i) c += double(e.left[i]) * e.right[i + lag];
    if (c > best_corr) {
      best_corr = c;
      best = lag;
    }
  }
  return best;
}

std::vector<float> mono_noise(size_t frames) { return test::noise(frames, 1, 0.25, 7); }

TEST(BinauralRenderer, BlockSizeFollowsTheCallbackPeriod) {
  BinauralRenderer r;
  struct Case {
    uint32_t max_block, expected;
  } cases[] = {{1024, 256}, {256, 256}, {300, 256}, {100, 64}, {64, 64}, {8, 16}};
  for (auto c : cases) {
    ASSERT_TRUE(r.prepare(kRate, c.max_block)) << r.error();
    EXPECT_EQ(r.block_frames(), c.expected) << c.max_block;
    EXPECT_EQ(r.latency_frames(), r.block_frames());
  }
}

// Where each slot is heard, for a head at rest and turned.
TEST(BinauralRenderer, SourcesSoundWhereTheSpeakerIs) {
  enum Expect { Centred, LeftEar, RightEar };
  struct Case {
    const char* name;
    int slot;
    float yaw;
    Expect expect;
    double tolerance_db;
  } cases[] = {
      {"C ahead", kC, 0, Centred, 0.5},
      {"L", kL, 0, LeftEar, 0},
      {"R", kR, 0, RightEar, 0},
      {"Ls", kLs, 0, LeftEar, 0},
      {"Rtf", kRtf, 0, RightEar, 0},
      {"Rtr", kRtr, 0, RightEar, 0},
      {"head turned 30 towards L", kL, -30, Centred, 1.0},
      {"head turned 30 towards R", kR, 30, Centred, 1.0},
      {"C with head turned left", kC, -30, RightEar, 0},
      {"C with head turned right", kC, 30, LeftEar, 0},
  };
  BinauralRenderer r;
  ASSERT_TRUE(r.prepare(kRate, 256)) << r.error();
  const auto src = mono_noise(24000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    r.reset();
    r.set_head_pose(c.yaw, 0, 0);
    const Ears e = render_slot(r, c.slot, src);
    const double ild = rms_db(e.left) - rms_db(e.right);
    const int lag = interaural_lag(e);
    switch (c.expect) {
      case Centred:
        EXPECT_LT(std::abs(ild), c.tolerance_db);
        EXPECT_LE(std::abs(lag), 1);
        break;
      case LeftEar:
        EXPECT_GT(ild, 3.0);
        EXPECT_GE(lag, 3);
        break;
      case RightEar:
        EXPECT_LT(ild, -3.0);
        EXPECT_LE(lag, -3);
        break;
    }
  }
}

TEST(BinauralRenderer, ImpulseResponseIsTheHrtfSetsFrontResponse) {
  BinauralRenderer r;
  ASSERT_TRUE(r.prepare(kRate, 512)) << r.error();
  int length = 0, err = 0;
  MYSOFA_EASY* sofa = mysofa_open(default_sofa_path().c_str(), kRate, &length, &err);
  ASSERT_NE(sofa, nullptr);
  std::vector<float> left(length), right(length);
  float dl = 0, dr = 0;
  mysofa_getfilter_float(sofa, 1, 0, 0, left.data(), right.data(), &dl, &dr);
  mysofa_close(sofa);
  ASSERT_EQ(dl, 0.0f);

  // Irregular call sizes must not change the result.
  std::vector<float> impulse(1, 1.0f);
  const Ears e = render_slot(r, kC, impulse, 97);
  const uint32_t latency = r.latency_frames();
  for (uint32_t i = 0; i < latency; ++i) ASSERT_EQ(e.left[i], 0.0f) << i;
  float peak = 0, worst = 0;
  for (int i = 0; i < length; ++i) {
    peak = std::max(peak, std::abs(left[i]));
    worst = std::max({worst, std::abs(e.left[latency + i] - left[i]), std::abs(e.right[latency + i] - right[i])});
  }
  EXPECT_LT(worst, 1e-5f * peak);
  for (size_t i = latency + length; i < e.left.size(); ++i) ASSERT_LT(std::abs(e.left[i]), 1e-6f * peak) << i;
}

TEST(BinauralRenderer, OutputDoesNotDependOnCallSizeOrLayout) {
  BinauralRenderer a, b;
  ASSERT_TRUE(a.prepare(kRate, 256)) << a.error();
  ASSERT_TRUE(b.prepare(kRate, 256)) << b.error();
  const size_t frames = 9000;
  const auto bed = test::noise(frames, 12, 0.2, 3);
  std::vector<std::vector<float>> planar(12, std::vector<float>(frames));
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < 12; ++c) planar[c][i] = bed[i * 12 + c];
  const float* ptrs[12];
  Ears ea{std::vector<float>(frames), std::vector<float>(frames)}, eb = ea;
  for (size_t at = 0; at < frames; at += 256) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(256, frames - at));
    a.process_interleaved(bed.data() + at * 12, n, ea.left.data() + at, ea.right.data() + at);
  }
  const uint32_t sizes[] = {1, 17, 255, 256, 300, 1024, 3};
  size_t at = 0;
  for (int k = 0; at < frames; ++k) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(sizes[k % 7], frames - at));
    for (int c = 0; c < 12; ++c) ptrs[c] = planar[c].data() + at;
    b.process(ptrs, n, eb.left.data() + at, eb.right.data() + at);
    at += n;
  }
  EXPECT_EQ(ea.left, eb.left);
  EXPECT_EQ(ea.right, eb.right);
  EXPECT_GT(rms_db(ea.left), -40.0);
}

TEST(BinauralRenderer, LfeIsLeftToTheCaller) {
  BinauralRenderer r;
  ASSERT_TRUE(r.prepare(kRate, 256)) << r.error();
  const Ears e = render_slot(r, kLfe, mono_noise(4800));
  for (size_t i = 0; i < e.left.size(); ++i) ASSERT_TRUE(e.left[i] == 0.0f && e.right[i] == 0.0f) << i;
}

// 8th-order Butterworth high-pass at 2 kHz: removes a 440 Hz tone by > 100 dB
// and keeps the broadband energy of any step or kink.
std::vector<float> high_pass(const std::vector<float>& x) {
  const double w = std::tan(std::numbers::pi * 2000.0 / kRate);
  std::vector<double> y(x.begin(), x.end());
  for (int k = 0; k < 4; ++k) {
    const double q = 1.0 / (2.0 * std::sin(std::numbers::pi * (2 * k + 1) / 16.0));
    const double n = 1.0 / (1.0 + w / q + w * w);
    const double b0 = n, b1 = -2 * n, b2 = n, a1 = 2 * (w * w - 1) * n, a2 = (1 - w / q + w * w) * n;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (double& v : y) {
      const double out = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1, x1 = v, y2 = y1, y1 = out;
      v = out;
    }
  }
  return std::vector<float>(y.begin(), y.end());
}

// Largest high-passed sample after the filter has settled, relative to the tone's peak.
double click_level_db(const std::vector<float>& ear, size_t from, size_t to) {
  const auto hp = high_pass(ear);
  double tone = 0, click = 0;
  for (size_t i = from; i < to; ++i) {
    tone = std::max(tone, double(std::abs(ear[i])));
    click = std::max(click, double(std::abs(hp[i])));
  }
  return 20.0 * std::log10(click / tone + 1e-30);
}

TEST(BinauralRenderer, PoseSweepHasNoClicks) {
  const size_t frames = 96000;
  const auto tone = test::sine(frames, 1, kRate, 440.0, 0.5, 4800);

  // The detector itself: a 440 Hz tone with one phase jump is caught.
  {
    std::vector<float> jumped(tone);
    for (size_t i = 48000; i < frames; ++i) jumped[i] = 0.5f * std::sin(2 * std::numbers::pi * 440.0 * i / kRate + 0.3);
    ASSERT_GT(click_level_db(jumped, 9600, frames), -40.0);
    ASSERT_LT(click_level_db(tone, 9600, frames), -90.0);
  }

  BinauralRenderer r;
  ASSERT_TRUE(r.prepare(kRate, 256)) << r.error();
  const size_t total = frames + 1024;
  std::vector<float> bed(total * 12, 0.0f);
  for (size_t i = 0; i < frames; ++i) bed[i * 12 + kL] = tone[i];
  Ears e{std::vector<float>(total), std::vector<float>(total)};
  // Head sweeps yaw -90..90 with some pitch and roll, a new pose every 10 ms.
  size_t next_pose = 0;
  for (size_t at = 0; at < total; at += 256) {
    if (at >= next_pose) {
      const double t = double(at) / total;
      r.set_head_pose(static_cast<float>(-90 + 180 * t), static_cast<float>(20 * std::sin(6 * t)),
                      static_cast<float>(10 * std::sin(4 * t)));
      next_pose += 480;
    }
    r.process_interleaved(bed.data() + at * 12, 256, e.left.data() + at, e.right.data() + at);
  }
  EXPECT_LT(click_level_db(e.left, 9600, frames), -60.0);
  EXPECT_LT(click_level_db(e.right, 9600, frames), -60.0);
}

// A pose change moves from the old responses to the new ones within one block.
TEST(BinauralRenderer, PoseChangeCrossfadesOverOneBlock) {
  BinauralRenderer still, turned, switching;
  for (auto* r : {&still, &turned, &switching}) ASSERT_TRUE(r->prepare(kRate, 256)) << r->error();
  turned.set_head_pose(30, 0, 0);
  const uint32_t P = still.block_frames();
  const size_t blocks = 40, frames = blocks * P, switch_block = 20;
  const auto bed = test::noise(frames, 12, 0.2, 21);
  std::vector<Ears> out(3, Ears{std::vector<float>(frames), std::vector<float>(frames)});
  BinauralRenderer* rs[3] = {&still, &turned, &switching};
  for (size_t b = 0; b < blocks; ++b) {
    if (b == switch_block) switching.set_head_pose(30, 0, 0);
    for (int i = 0; i < 3; ++i)
      rs[i]->process_interleaved(bed.data() + b * P * 12, P, out[i].left.data() + b * P, out[i].right.data() + b * P);
  }
  // The pose is taken when block 20 is complete; its output leaves one block later.
  const size_t fade_from = (switch_block + 1) * P, fade_to = fade_from + P;
  double before = 0, after = 0, fade_vs_old = 0, fade_vs_new = 0;
  for (size_t i = 0; i < frames; ++i) {
    const double d_old = std::abs(out[2].left[i] - out[0].left[i]), d_new = std::abs(out[2].left[i] - out[1].left[i]);
    if (i < fade_from) before = std::max(before, d_old);
    if (i >= fade_to) after = std::max(after, d_new);
    if (i >= fade_from + P / 2 && i < fade_to) fade_vs_old = std::max(fade_vs_old, d_old);
    if (i >= fade_from && i < fade_from + P / 2) fade_vs_new = std::max(fade_vs_new, d_new);
  }
  EXPECT_EQ(before, 0.0);
  EXPECT_LT(after, 1e-6);
  EXPECT_GT(fade_vs_old, 1e-3);
  EXPECT_GT(fade_vs_new, 1e-3);
}

TEST(BinauralRenderer, PosesFromAnotherThreadWhileRendering) {
  BinauralRenderer r;
  ASSERT_TRUE(r.prepare(kRate, 128)) << r.error();
  std::atomic<bool> done{false};
  std::thread tracker([&] {
    for (int i = 0; !done; ++i) r.set_head_pose(float(i % 361 - 180), float(i % 181 - 90), float(i % 37));
  });
  const auto bed = test::noise(48000, 12, 0.2, 5);
  std::vector<float> left(48000), right(48000);
  for (size_t at = 0; at < 48000; at += 128)
    r.process_interleaved(bed.data() + at * 12, 128, left.data() + at, right.data() + at);
  done = true;
  tracker.join();
  for (size_t i = 0; i < left.size(); ++i) ASSERT_TRUE(std::abs(left[i]) < 10.0f && std::abs(right[i]) < 10.0f) << i;
  EXPECT_GT(rms_db(left), -40.0);
}

TEST(BinauralRenderer, HeadPoseIsClampedAndKept) {
  BinauralRenderer r;  // works before prepare too
  r.set_head_pose(270.0f, std::nanf(""), -200.0f);
  HeadPose p = r.head_pose();
  EXPECT_FLOAT_EQ(p.yaw, 180.0f);
  EXPECT_FLOAT_EQ(p.pitch, 0.0f);
  EXPECT_FLOAT_EQ(p.roll, -180.0f);
  r.set_head_pose(12.5f, -33.25f, 100.0f);
  p = r.head_pose();
  EXPECT_NEAR(p.yaw, 12.5f, 1e-3);
  EXPECT_NEAR(p.pitch, -33.25f, 1e-3);
  EXPECT_NEAR(p.roll, 100.0f, 1e-3);
  r.set_head_pose(0, 95, std::numeric_limits<float>::infinity());
  p = r.head_pose();
  EXPECT_FLOAT_EQ(p.pitch, 90.0f);
  EXPECT_FLOAT_EQ(p.roll, 180.0f);
}

TEST(BinauralRenderer, UnusableSetupsFailCleanly) {
  test::TempDir dir;
  test::write_file(dir / "garbage.sofa", test::Bytes(4096, 0x5a));
  test::write_file(dir / "empty.sofa", test::Bytes());
  struct Case {
    const char* name;
    double rate;
    uint32_t block;
    std::string path;
  } cases[] = {
      {"missing file", kRate, 256, (dir / "missing.sofa").string()},
      {"not a SOFA file", kRate, 256, (dir / "garbage.sofa").string()},
      {"empty file", kRate, 256, (dir / "empty.sofa").string()},
      {"a folder", kRate, 256, dir.path().string()},
      {"zero rate", 0, 256, {}},
      {"NaN rate", std::nan(""), 256, {}},
      {"zero block", kRate, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BinauralRenderer r;
    EXPECT_FALSE(r.prepare(c.rate, c.block, c.path));
    EXPECT_FALSE(r.prepared());
    EXPECT_FALSE(r.error().empty());
    std::vector<float> in(12 * 64, 0.5f), left(64, 1.0f), right(64, 1.0f);
    r.process_interleaved(in.data(), 64, left.data(), right.data());
    EXPECT_EQ(left, std::vector<float>(64, 0.0f));
    EXPECT_EQ(right, std::vector<float>(64, 0.0f));
  }
}

TEST(BinauralRenderer, SofaFileComesFromTheEnvironment) {
  test::TempDir dir;
  const std::string missing = (dir / "chosen.sofa").string();
  ASSERT_EQ(setenv(kSofaPathEnv, missing.c_str(), 1), 0);
  EXPECT_EQ(default_sofa_path(), missing);
  BinauralRenderer r;
  EXPECT_FALSE(r.prepare(kRate, 256));
  EXPECT_NE(r.error().find(missing), std::string::npos) << r.error();
  ASSERT_EQ(setenv(kSofaPathEnv, kDefaultSofaPath, 1), 0);
  EXPECT_TRUE(r.prepare(kRate, 256)) << r.error();
  unsetenv(kSofaPathEnv);
  EXPECT_EQ(default_sofa_path(), kDefaultSofaPath);
}

TEST(BinauralRenderer, ResponsesAreResampledToTheContextRate) {
  BinauralRenderer r48, r96;
  ASSERT_TRUE(r48.prepare(48000, 256)) << r48.error();
  ASSERT_TRUE(r96.prepare(96000, 256)) << r96.error();
  EXPECT_NEAR(double(r96.hrir_length()) / r48.hrir_length(), 2.0, 0.05);
  // The interaural delay is a time, so it doubles in samples.
  const int lag48 = interaural_lag(render_slot(r48, kL, test::noise(24000, 1, 0.25, 9)));
  const int lag96 = interaural_lag(render_slot(r96, kL, test::noise(48000, 1, 0.25, 9)), 120);
  EXPECT_GE(lag48, 3);
  EXPECT_NEAR(lag96, 2 * lag48, 2);
}

}  // namespace
}  // namespace vemra::binaural
