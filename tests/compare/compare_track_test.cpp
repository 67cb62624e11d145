#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "native/compare/compare_track.h"
#include "native/compare/source_probe.h"
#include "tests/support/test_support.h"

using namespace vemra::compare;
using namespace vemra::test;

namespace {

constexpr uint32_t kRing = 12;  // a 6-channel programme is widened to the bed

WavSpec float_wav(uint16_t channels, uint32_t rate = 48000) {
  WavSpec s;
  s.channels = channels;
  s.sample_rate = rate;
  s.bits = 32;
  s.is_float = true;
  return s;
}

// Every sample distinct, so a misalignment by one frame shows.
std::vector<float> programme(size_t frames, uint16_t channels, uint64_t seed) {
  return noise(frames, channels, 0.5, seed);
}

std::vector<float> with_lead(const std::vector<float>& x, size_t lead_frames, uint16_t channels) {
  std::vector<float> out(lead_frames * channels, 0.0f);
  out.insert(out.end(), x.begin(), x.end());
  return out;
}


class CompareTrackTest : public ::testing::Test {
 protected:
  vemra::rt::CallbackEpoch callback_epoch;  // the render callback's, in the engine
  void SetUp() override {
    a_samples = programme(40000, 6, 1);
    a_path = write_wav(dir / "a.wav", float_wav(6), a_samples).string();
    b_path = write_wav(dir / "b.wav", float_wav(6), with_lead(a_samples, 1000, 6)).string();
  }
  ProgrammeInfo programme_a(uint64_t position = 0) const {
    ProgrammeInfo a;
    a.path = a_path;
    a.sample_rate = 48000;
    a.probed_channels = 6;
    a.ring_channels = kRing;
    a.position_frames = position;
    return a;
  }
  // A's channel c at file frame f, widened to the ring (channels 6..11 are silent).
  float a_at(int64_t f, uint32_t c) const {
    if (f < 0 || c >= 6 || size_t(f) * 6 >= a_samples.size()) return 0.0f;
    return a_samples[size_t(f) * 6 + c];
  }
  // Reads `frames` of B from A's position `from` in slices of 480 and checks that every frame
  // equals A's frame (position + shift).
  void expect_b_plays_a(CompareTrack& t, uint64_t from, uint64_t frames, int64_t shift, int64_t a_file_start = -1) {
    if (a_file_start < 0) a_file_start = int64_t(from);
    for (uint64_t done = 0; done < frames; done += 480) {
      const float* b = t.read_slice(from + done, 480, 480, kRing);
      ASSERT_NE(b, nullptr);
      for (uint32_t f = 0; f < 480; ++f)
        for (uint32_t c = 0; c < kRing; ++c)
          ASSERT_EQ(b[f * kRing + c], a_at(a_file_start + int64_t(done + f) + shift, c))
              << "frame " << done + f << " channel " << c;
    }
  }

  TempDir dir;
  std::vector<float> a_samples;
  std::string a_path, b_path;
};

}  // namespace

TEST_F(CompareTrackTest, ProbeAndHeads) {
  const auto p = engine2_probe_path_format(b_path);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->channels, 6u);
  EXPECT_EQ(p->sample_rate, 48000);
  EXPECT_NEAR(p->duration, 41000.0 / 48000, 1e-6);
  EXPECT_TRUE(p->is_lpcm);
  EXPECT_FALSE(engine2_probe_path_format((dir / "missing.wav").string()));
  const auto head = engine2_read_mono_head(a_path, 48000);
  EXPECT_EQ(head.size(), kMonoHeadFrames);
  EXPECT_TRUE(engine2_read_mono_head((dir / "missing.wav").string(), 48000).empty());
}

TEST_F(CompareTrackTest, LoadCodes) {
  const auto b44 = write_wav(dir / "b44.wav", float_wav(6, 44100), programme(20000, 6, 2)).string();
  const auto b2 = write_wav(dir / "b2.wav", float_wav(2), programme(20000, 2, 3)).string();
  write_file(dir / "junk.wav", Bytes(300, 0x41));
  struct Case {
    const char* name;
    std::string path;
    ProgrammeInfo a;
    int rc;
  } cases[] = {
      {"empty path", "", programme_a(), -1},
      {"A without path", b_path, [&] { auto a = programme_a(); a.path.clear(); return a; }(), -1},
      {"A without rate", b_path, [&] { auto a = programme_a(); a.sample_rate = 0; return a; }(), -1},
      {"next track armed", b_path, [&] { auto a = programme_a(); a.next_track_armed = true; return a; }(), -3},
      {"unreadable", (dir / "junk.wav").string(), programme_a(), -4},
      {"missing", (dir / "none.wav").string(), programme_a(), -4},
      {"A's own file", a_path, programme_a(), -4},
      {"44.1 kHz against 48 kHz", b44, programme_a(), -2},
      {"stereo against 5.1", b2, programme_a(), -2},
  };
  for (const auto& c : cases) {
    CompareTrack t{callback_epoch};
    int64_t offset = 77;
    EXPECT_EQ(t.load(c.path, c.a, &offset), c.rc) << c.name;
    EXPECT_EQ(offset, 0) << c.name;
    EXPECT_FALSE(t.loaded()) << c.name;
    EXPECT_EQ(t.is_ready(), -1) << c.name;
  }
}

TEST_F(CompareTrackTest, TwoFiveOneMastersAlignAndPlaySampleAligned) {
  CompareTrack t{callback_epoch};
  int64_t offset = 0;
  ASSERT_EQ(t.load(b_path, programme_a(), &offset), 0);
  EXPECT_EQ(offset, 1000);
  int64_t got = 0;
  double confidence = 0;
  ASSERT_EQ(t.alignment(&got, &confidence), 0);
  EXPECT_EQ(got, 1000);
  EXPECT_NEAR(confidence, 1.0, 1e-9);
  EXPECT_EQ(t.load(b_path, programme_a(), &offset), -5);

  ASSERT_TRUE(vemra::test::eventually([&] { return t.is_ready() == 1; }));
  // B's frame f + 1000 plays with A's frame f: B sounds exactly like A.
  expect_b_plays_a(t, 0, 8160, 0);
  EXPECT_EQ(t.set_active_source(1, kRing, 8192), 0);
  EXPECT_EQ(t.active_source(), 1);
  EXPECT_TRUE(t.b_audible());

  ASSERT_EQ(t.clear(), 0);
  EXPECT_FALSE(t.loaded());
  EXPECT_EQ(t.alignment(&got, &confidence), -1);
  EXPECT_EQ(t.active_source(), -1);
  EXPECT_EQ(t.read_slice(0, 480, 480, kRing), nullptr);
}

TEST_F(CompareTrackTest, NudgeRestartsFurtherAlong) {
  CompareTrack t{callback_epoch};
  ASSERT_EQ(t.load(b_path, programme_a(), nullptr), 0);
  int64_t offset = 0;
  ASSERT_EQ(t.nudge(480, &offset), 0);
  EXPECT_EQ(offset, 1480);
  // The context then seeks to its position (here A's frame 4800 = position_frames 4800).
  ASSERT_EQ(t.restart(4800, 4800), 0);
  // Readiness is not checked in between: the restarted decoder may refill 8192 frames at once.
  ASSERT_TRUE(vemra::test::eventually([&] { return t.is_ready() == 1; }));
  // B now plays the material 480 frames (10 ms) later than A's.
  expect_b_plays_a(t, 4800, 4800, 480);
  EXPECT_EQ(t.nudge(-480, &offset), 0);
  EXPECT_EQ(offset, 1000);
  // Extreme nudges saturate rather than wrap.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(t.nudge(INT64_MAX / 2, &offset), 0);
  EXPECT_EQ(offset, INT64_MAX);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(t.nudge(INT64_MIN / 2, &offset), 0);
  EXPECT_EQ(offset, INT64_MIN);
  t.clear();
  EXPECT_EQ(t.nudge(1, &offset), -1);
}

TEST_F(CompareTrackTest, EarlierBStaysSilentUntilItsFirstFrame) {
  // A starts 1000 frames late: B's frame f plays with A's frame f + 1000 (offset -1000).
  const auto late_a = write_wav(dir / "late.wav", float_wav(6), with_lead(a_samples, 1000, 6)).string();
  auto info = programme_a();
  info.path = late_a;
  CompareTrack t{callback_epoch};
  int64_t offset = 0;
  ASSERT_EQ(t.load(a_path, info, &offset), 0);
  EXPECT_EQ(offset, -1000);
  ASSERT_TRUE(vemra::test::eventually([&] { return t.is_ready() == 1; }));
  // Silence for A's first 1000 frames, then B's frame 0 onwards: A's file frame f - 1000.
  expect_b_plays_a(t, 0, 8160, -1000);
}

TEST_F(CompareTrackTest, LoadAfterASeamUsesTheFileFrame) {
  // The callback has played 90000 frames, of which the current file's first came at 86000.
  auto info = programme_a(90000);
  info.seam_offset = 86000;
  CompareTrack t{callback_epoch};
  ASSERT_EQ(t.load(b_path, info, nullptr), 0);
  ASSERT_TRUE(vemra::test::eventually([&] { return t.is_ready() == 1; }));
  expect_b_plays_a(t, 90000, 4800, 0, 4000);
}

TEST_F(CompareTrackTest, AlignmentLockIsReusedAndSurvivesClearing) {
  const auto b2000 = write_wav(dir / "b2000.wav", float_wav(6), with_lead(a_samples, 2000, 6)).string();
  CompareTrack t{callback_epoch};
  EXPECT_EQ(t.set_alignment_locked(1), -2);  // nothing loaded
  EXPECT_EQ(t.set_alignment_locked(2), -1);
  EXPECT_EQ(t.set_alignment_locked(0), 0);
  ASSERT_EQ(t.load(b_path, programme_a(), nullptr), 0);
  ASSERT_EQ(t.set_alignment_locked(1), 0);
  t.clear();
  EXPECT_EQ(t.alignment_locked(), 1);

  // Aligning would give 2000; the locked 1000 is taken without reading either head (A's file
  // is gone, so a head read would find nothing and give 0).
  const auto moved = dir / "a-moved.wav";
  std::filesystem::rename(a_path, moved);
  int64_t offset = 0;
  ASSERT_EQ(t.load(b2000, programme_a(), &offset), 0);
  EXPECT_EQ(offset, 1000);
  double confidence = 0;
  t.alignment(&offset, &confidence);
  EXPECT_NEAR(confidence, 1.0, 1e-9);
  t.clear();
  std::filesystem::rename(moved, a_path);

  t.clear_alignment_lock();  // what a seam does
  EXPECT_EQ(t.alignment_locked(), 0);
  ASSERT_EQ(t.load(b2000, programme_a(), &offset), 0);
  EXPECT_EQ(offset, 2000);
}

TEST_F(CompareTrackTest, ActiveSourceCodes) {
  // Shorter than 8192 frames: B never becomes ready.
  const auto short_b = write_wav(dir / "short.wav", float_wav(6), programme(5000, 6, 9)).string();
  CompareTrack t{callback_epoch};
  EXPECT_EQ(t.set_active_source(0, kRing, 8192), -1);  // nothing loaded
  ASSERT_EQ(t.load(short_b, programme_a(), nullptr), 0);
  EXPECT_EQ(t.set_active_source(1, kRing, 8192), -2);
  EXPECT_EQ(t.set_active_source(2, kRing, 8192), -1);
  EXPECT_EQ(t.set_active_source(0, kRing, 8192), 0);
  EXPECT_EQ(t.is_ready(), 0);
  t.clear();

  ASSERT_EQ(t.load(b_path, programme_a(), nullptr), 0);
  ASSERT_TRUE(vemra::test::eventually([&] { return t.is_ready() == 1; }));
  EXPECT_EQ(t.set_active_source(1, 2, 8192), -3);  // decode ring of another width
  EXPECT_EQ(t.set_active_source(1, kRing, 8192), 0);
  EXPECT_EQ(t.active_source(), 1);
  // A seek makes B not ready again; the callback then plays A though B stays selected.
  ASSERT_EQ(t.restart(0, 0), 0);
  EXPECT_EQ(t.active_source(), 1);
}

TEST_F(CompareTrackTest, RenderPlanCodes) {
  std::vector<float> m12(12 * 12, 0.5f), m6(6 * 12, 0.5f), sched(2 * 12 * 12, 0.25f);
  std::vector<double> times = {0.0, 1.0};
  auto arrays = [&](uint32_t channels, uint32_t keyframes) {
    PlanArrays p;
    p.matrix = channels == 12 ? m12.data() : m6.data();
    p.channels = channels;
    p.matrix_len = channels == 12 ? m12.size() : m6.size();
    if (keyframes) {
      p.times = times.data();
      p.matrices = sched.data();
      p.keyframes = keyframes;
      p.times_len = times.size();
      p.matrices_len = sched.size();
    }
    return p;
  };
  CompareTrack t{callback_epoch};
  struct Case {
    const char* name;
    PlanArrays p;
    int rc;
  } before_load[] = {
      {"one keyframe", arrays(12, 1), -1},
      {"null matrix", [&] { auto p = arrays(12, 0); p.matrix = nullptr; return p; }(), -1},
      {"no channels", [&] { auto p = arrays(12, 0); p.channels = 0; return p; }(), -1},
      {"129 channels", [&] { auto p = arrays(12, 0); p.channels = 129; return p; }(), -1},
      {"keyframes without times", [&] { auto p = arrays(12, 2); p.times = nullptr; return p; }(), -1},
      {"short matrix", [&] { auto p = arrays(12, 0); p.matrix_len = 143; return p; }(), -9},
      {"short times", [&] { auto p = arrays(12, 2); p.times_len = 1; return p; }(), -9},
      {"short matrices", [&] { auto p = arrays(12, 2); p.matrices_len = 287; return p; }(), -9},
      {"nothing loaded", arrays(12, 2), -2},
  };
  for (const auto& c : before_load) EXPECT_EQ(t.set_render_plan(c.p, true), c.rc) << c.name;

  ASSERT_EQ(t.load(b_path, programme_a(), nullptr), 0);
  EXPECT_EQ(t.set_render_plan(arrays(6, 0), true), -3);  // the ring is 12 wide
  EXPECT_EQ(t.set_render_plan(arrays(12, 2), false), -6);
  EXPECT_EQ(t.plan(), nullptr);
  EXPECT_EQ(t.set_render_plan(arrays(12, 2), true), 0);
  ASSERT_NE(t.plan(), nullptr);
  EXPECT_EQ(t.plan()->keyframes, 2u);
  EXPECT_EQ(t.plan()->schedule_channels, 12u);
  EXPECT_EQ(t.plan()->work0.size(), 144u);
  EXPECT_EQ(t.set_render_plan(arrays(12, 0), true), -5);
  t.clear();
  EXPECT_EQ(t.plan(), nullptr);
  // A plan without a schedule records no schedule channels.
  ASSERT_EQ(t.load(b_path, programme_a(), nullptr), 0);
  ASSERT_EQ(t.set_render_plan(arrays(12, 0), true), 0);
  EXPECT_EQ(t.plan()->schedule_channels, 0u);
  EXPECT_TRUE(t.plan()->times.empty());
  EXPECT_EQ(plan_refused_message(2),
            "compare render plan refused: B renders the 12ch bed but this context outputs 2 channels; "
            "B stays pass-through");
}

// A callback thread reads in lock-step while control threads restart, nudge, switch and clear.
TEST_F(CompareTrackTest, CallbackRunsAgainstControlOperations) {
  CompareTrack t{callback_epoch};
  ASSERT_EQ(t.load(b_path, programme_a(), nullptr), 0);
  std::atomic<bool> run{true};
  std::atomic<uint64_t> position{0};
  std::thread callback;
  struct Join {  // the callback stops even when an assertion ends the test early
    std::atomic<bool>& run;
    std::thread& t;
    ~Join() {
      run.store(false);
      if (t.joinable()) t.join();
    }
  } join{run, callback};
  callback = std::thread([&] {
    std::vector<float> out(256 * kRing);
    while (run.load()) {
      vemra::rt::CallbackEpoch::Scope scope(callback_epoch);
      uint64_t p = position.load();
      if (const float* b = t.read_slice(p, 256, 256, kRing)) {
        if (t.b_audible()) std::copy_n(b, out.size(), out.begin());
        if (PlanRecord* plan = t.plan()) out[0] += plan->matrix[0];
      }
      position.store(p + 256);
      std::this_thread::yield();
    }
  });
  std::vector<float> m(144, 1.0f);
  PlanArrays arrays;
  arrays.matrix = m.data();
  arrays.channels = 12;
  arrays.matrix_len = m.size();
  for (int round = 0; round < 6; ++round) {
    ASSERT_TRUE(vemra::test::eventually([&] { return t.is_ready() == 1; }));
    t.set_active_source(1, kRing, 8192);
    t.set_render_plan(arrays, true);
    t.nudge(round % 2 ? 48 : -48, nullptr);
    // The callback runs far faster than real time: restart near the file's start each time.
    ASSERT_EQ(t.restart(position.load(), 100 * round), 0);
  }
  t.clear();
  EXPECT_EQ(t.load(b_path, programme_a(), nullptr), 0);
  run.store(false);
  callback.join();
  t.clear();
}

TEST_F(CompareTrackTest, DeadDecoderLeavesBSilent) {
  CompareTrack t{callback_epoch};
  ASSERT_EQ(t.load(b_path, programme_a(), nullptr), 0);
  ASSERT_TRUE(vemra::test::eventually([&] { return t.is_ready() == 1; }));
  std::filesystem::remove(b_path);
  // The restarted decoder cannot open B: the track stays loaded, never ready, and reads zeros.
  ASSERT_EQ(t.restart(0, 0), 0);
  for (uint64_t p = 0; p < 9600; p += 480) {
    const float* b = t.read_slice(p, 480, 480, kRing);
    ASSERT_NE(b, nullptr);
    for (uint32_t i = 0; i < 480 * kRing; ++i) ASSERT_EQ(b[i], 0.0f);
  }
  EXPECT_EQ(t.is_ready(), 0);
  EXPECT_EQ(t.set_active_source(1, kRing, 8192), -2);
}

TEST(CompareRing, ReaderAheadOfALateWriterPlaysSilenceAndSkipsTheLateFrames) {
  CompareRing ring;
  ASSERT_TRUE(ring.allocate(1000, 2));
  auto frames = [](uint32_t first, uint32_t count) {
    std::vector<float> v;
    for (uint32_t f = first; f < first + count; ++f) v.insert(v.end(), {float(f), -float(f)});
    return v;
  };
  ASSERT_EQ(ring.write(frames(0, 100).data(), 100), 100u);
  std::vector<float> out(600, 7.0f);
  ring.read_sync(out.data(), 300);  // only 100 are there
  EXPECT_EQ(out[2 * 99], 99.0f);
  EXPECT_EQ(out[2 * 100], 0.0f);
  EXPECT_EQ(out[2 * 299 + 1], 0.0f);
  EXPECT_EQ(ring.read_index(), 300u);
  // Frames 100..299 arrive late and are never played; 300.. play in their place.
  EXPECT_EQ(ring.free_frames(), 999u);
  ASSERT_EQ(ring.write(frames(100, 400).data(), 400), 400u);
  ring.read_sync(out.data(), 100);
  EXPECT_EQ(out[0], 300.0f);
  EXPECT_EQ(out[2 * 99 + 1], -399.0f);
  // Full: one slot stays empty.
  EXPECT_EQ(ring.free_frames(), 999u - 100u);
  const auto many = frames(500, 2000);
  EXPECT_EQ(ring.write(many.data(), 2000), 899u);
  EXPECT_EQ(ring.free_frames(), 0u);
  // Across the wrap.
  std::vector<float> big(2 * 999);
  ring.read_sync(big.data(), 999);
  EXPECT_EQ(big[0], 400.0f);
  EXPECT_EQ(big[2 * 998], 1398.0f);
}
