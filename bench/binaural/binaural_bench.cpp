// Binaural render of a 12-channel bed at 48 kHz in 256-frame periods with the
// default HRTF set. "core_pct" is CPU time as a percentage of real time on one
// core (target: under 3 with a pose change every 10 ms).
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstring>
#include <vector>

#include "native/binaural/binaural_renderer.h"
#include "tests/support/test_support.h"

namespace {

constexpr double kRate = 48000;
constexpr uint32_t kPeriod = 256;
constexpr uint32_t kPoseInterval = 480;  // 10 ms

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// CPU time of the loop over the audio time it rendered.
void set_core_pct(benchmark::State& state, double cpu_seconds) {
  const double audio_seconds = state.iterations() * (kPeriod / kRate);
  state.counters["core_pct"] = audio_seconds > 0 ? 100.0 * cpu_seconds / audio_seconds : 0.0;
}

void render(benchmark::State& state, bool moving_head) {
  vemra::binaural::BinauralRenderer r;
  if (!r.prepare(kRate, kPeriod)) {
    state.SkipWithError(r.error().c_str());
    return;
  }
  const size_t frames = 48000;
  const auto bed = vemra::test::noise(frames, 12, 0.2, 11);
  std::vector<float> left(kPeriod), right(kPeriod);
  size_t at = 0, since_pose = 0;
  float yaw = -90;
  const double cpu_start = thread_cpu_seconds();
  for (auto _ : state) {
    if (moving_head && since_pose >= kPoseInterval) {
      since_pose -= kPoseInterval;
      yaw = yaw > 90 ? -90 : yaw + 3.7f;  // a new HRIR selection nearly every time
      r.set_head_pose(yaw, 0.3f * yaw, 0);
    }
    r.process_interleaved(bed.data() + at * 12, kPeriod, left.data(), right.data());
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    at = (at + kPeriod) % (frames - kPeriod);
    since_pose += kPeriod;
  }
  set_core_pct(state, thread_cpu_seconds() - cpu_start);
}

void BM_BinauralFixedHead(benchmark::State& state) { render(state, false); }
void BM_BinauralPoseEvery10ms(benchmark::State& state) { render(state, true); }

// Baseline: copying the same bed, to put the figure in proportion.
void BM_CopyBedBaseline(benchmark::State& state) {
  const auto bed = vemra::test::noise(48000, 12, 0.2, 11);
  std::vector<float> out(kPeriod * 12);
  size_t at = 0;
  const double cpu_start = thread_cpu_seconds();
  for (auto _ : state) {
    std::memcpy(out.data(), bed.data() + at * 12, sizeof(float) * kPeriod * 12);
    benchmark::DoNotOptimize(out.data());
    at = (at + kPeriod) % (48000 - kPeriod);
  }
  set_core_pct(state, thread_cpu_seconds() - cpu_start);
}

BENCHMARK(BM_BinauralFixedHead);
BENCHMARK(BM_BinauralPoseEvery10ms);
BENCHMARK(BM_CopyBedBaseline);

}  // namespace

BENCHMARK_MAIN();
