// Render callback cost per 1024-frame period as a percentage of real time at 48 kHz, with the
// meter, loudness and analysis taps on, against a plain copy of the same frames.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <thread>

#include "native/engine/atmos2.h"
#include "native/engine/context.h"
#include "tests/support/test_support.h"

using namespace vemra::engine;

namespace {

// CPU time of this thread: "% of one core" stays meaningful on a shared, loaded machine.
double thread_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

constexpr uint32_t kRate = 48000;
constexpr uint32_t kPeriod = 1024;
constexpr double kPeriodSeconds = double(kPeriod) / kRate;

struct Fixture {
  vemra::test::TempDir dir;
  Atmos2Context* ctx = nullptr;
  std::vector<float> programme;  // one period of input, refilled into the ring before each call
  uint32_t channels = 0;

  Fixture(uint32_t ch, uint32_t active) : channels(ch) {
    vemra::test::WavSpec spec;
    spec.channels = uint16_t(ch);
    spec.sample_rate = kRate;
    spec.bits = 32;
    spec.is_float = true;
    spec.extensible = ch > 2;
    auto path = vemra::test::write_wav(dir / "b.wav", spec, std::vector<float>(size_t(ch) * 64, 0.0f));
    ctx = atmos2_create_offline(path.c_str(), nullptr, 0);
    if (!ctx) return;
    // The bench feeds the ring itself once the decoder has finished with the short file.
    while (!ctx->decode_exited.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ctx->ring.reset();
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-0.3f, 0.3f);
    programme.assign(size_t(kPeriod) * ch, 0.0f);
    for (uint32_t k = 0; k < kPeriod; ++k)
      for (uint32_t i = 0; i < active; ++i) programme[size_t(k) * ch + i * (ch / active)] = d(rng);
  }
  ~Fixture() { atmos2_destroy(ctx); }
};

std::vector<float> gains(uint32_t ch, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(0.0f, 0.1f);
  std::vector<float> m(size_t(ch) * 12);
  for (auto& g : m) g = d(rng);
  return m;
}

void run(benchmark::State& state, Fixture& f) {
  if (!f.ctx) {
    state.SkipWithError("context");
    return;
  }
  std::vector<float> out(size_t(12) * kPeriod);
  float* bufs[12];
  for (int i = 0; i < 12; ++i) bufs[i] = out.data() + size_t(i) * kPeriod;
  vemra::output::BufferList list{f.ctx->client_channels.load(), kPeriod, bufs};
  std::vector<float> drain(size_t(8192) * 12);
  double busy = 0;
  for (auto _ : state) {
    f.ctx->ring.write(f.programme.data(), kPeriod, f.channels);
    const double t0 = thread_seconds();
    engine2_output_callback(f.ctx, 0, list);
    const double dt = thread_seconds() - t0;
    busy += dt;
    state.SetIterationTime(dt);
    uint32_t ch, sr;
    while (atmos2_drain_samples(f.ctx, drain.data(), 8192, &ch, &sr) == 8192) {
    }
    // Analysis polling as the interface does it, outside the real-time path.
    if (state.iterations() % 10 == 0) free(atmos2_get_analysis_json(f.ctx));
  }
  state.counters["pct_rt"] = 100.0 * busy / (double(state.iterations()) * kPeriodSeconds);
}

void BM_PassThrough12(benchmark::State& state) {
  Fixture f(12, 12);
  run(state, f);
}

void BM_StaticMatrix128(benchmark::State& state) {
  Fixture f(128, 128);
  auto m = gains(128, 1);
  atmos2_set_render_matrix(f.ctx, m.data(), 128, m.size());
  run(state, f);
}

void schedule_case(benchmark::State& state, uint32_t active) {
  Fixture f(128, active);
  const uint32_t keys = 40000;
  std::vector<double> times(keys);
  for (uint32_t k = 0; k < keys; ++k) times[k] = k * 0.01;
  std::vector<float> mats;
  mats.reserve(size_t(keys) * 128 * 12);
  auto base = gains(128, 2);
  for (uint32_t k = 0; k < keys; ++k)
    for (size_t j = 0; j < base.size(); ++j) mats.push_back(base[j] * float(1 + (k + j) % 5));
  auto m = gains(128, 3);
  atmos2_set_render_matrix(f.ctx, m.data(), 128, m.size());
  atmos2_set_render_schedule(f.ctx, times.data(), mats.data(), keys, 128, times.size(), mats.size());
  f.ctx->position_frames.store(uint64_t(200.0 * kRate));  // mid-schedule
  run(state, f);
}

void BM_Schedule128Sparse(benchmark::State& state) { schedule_case(state, 16); }
void BM_Schedule128AllActive(benchmark::State& state) { schedule_case(state, 128); }

// The cost of honouring keyframes inside a period: the slice is rendered in one span per
// keyframe interval. Each iteration renders one period with keyframes every `spacing` frames and
// one period of the same schedule shape with no keyframe inside it (one span), both from the
// same position, and reports their ratio. 128 active channels, the heaviest input.
struct SplitFixture {
  Fixture f{128, 128};
  explicit SplitFixture(uint32_t spacing) {
    if (!f.ctx) return;
    const uint32_t keys = 2 * kPeriod / spacing + 3;
    std::vector<double> times(keys);
    // The first keyframe lands a third of a spacing into the period, not on its edge.
    for (uint32_t k = 0; k < keys; ++k) times[k] = (double(k) * spacing + spacing / 3.0) / kRate;
    std::vector<float> mats;
    mats.reserve(size_t(keys) * 128 * 12);
    auto base = gains(128, 2);
    for (uint32_t k = 0; k < keys; ++k)
      for (size_t j = 0; j < base.size(); ++j) mats.push_back(base[j] * float(1 + (k + j) % 5));
    atmos2_set_render_matrix(f.ctx, base.data(), 128, base.size());
    atmos2_set_render_schedule(f.ctx, times.data(), mats.data(), keys, 128, times.size(), mats.size());
  }
  // Renders one period from frame 0; CPU seconds.
  double period() {
    float* bufs[12];
    for (int i = 0; i < 12; ++i) bufs[i] = out.data() + size_t(i) * kPeriod;
    vemra::output::BufferList list{f.ctx->client_channels.load(), kPeriod, bufs};
    f.ctx->ring.write(f.programme.data(), kPeriod, f.channels);
    f.ctx->position_frames.store(0);
    const double t0 = thread_seconds();
    engine2_output_callback(f.ctx, 0, list);
    const double dt = thread_seconds() - t0;
    uint32_t ch, sr;
    while (atmos2_drain_samples(f.ctx, drain.data(), 8192, &ch, &sr) == 8192) {
    }
    return dt;
  }
  std::vector<float> out = std::vector<float>(size_t(12) * kPeriod);
  std::vector<float> drain = std::vector<float>(size_t(8192) * 12);
};

void BM_ScheduleKeyframesInsideThePeriod(benchmark::State& state) {
  SplitFixture split(uint32_t(state.range(0)));
  SplitFixture whole(4 * kPeriod);  // no keyframe inside the rendered period
  if (!split.f.ctx || !whole.f.ctx) {
    state.SkipWithError("context");
    return;
  }
  double split_busy = 0, whole_busy = 0;
  for (auto _ : state) {
    whole_busy += whole.period();
    const double dt = split.period();
    split_busy += dt;
    state.SetIterationTime(dt);
  }
  state.counters["spans"] = double(kPeriod) / double(state.range(0)) + 1;
  state.counters["pct_rt"] = 100.0 * split_busy / (double(state.iterations()) * kPeriodSeconds);
  state.counters["vs_one_span"] = split_busy / whole_busy;
}

// A 16-object master of the standard renderer: a schedule keyed every 10 ms and, as asked, its
// diffuse share through the twelve 512-tap decorrelators. 0: no diffuse path; 1: a diffuse path
// whose gains are all zero (the flag keeps the filters idle); 2: every object half diffuse.
void BM_ObjectsDiffuse16(benchmark::State& state) {
  Fixture f(16, 16);
  if (!f.ctx) {
    state.SkipWithError("context");
    return;
  }
  const uint32_t keys = 4000;
  std::vector<double> times(keys);
  for (uint32_t k = 0; k < keys; ++k) times[k] = k * 0.01;
  std::vector<float> mats, diffuse;
  auto base = gains(16, 2);
  for (uint32_t k = 0; k < keys; ++k)
    for (size_t j = 0; j < base.size(); ++j) mats.push_back(base[j] * float(1 + (k + j) % 5));
  atmos2_set_render_matrix(f.ctx, base.data(), 16, base.size());
  atmos2_set_render_schedule(f.ctx, times.data(), mats.data(), keys, 16, times.size(), mats.size());
  if (state.range(0) > 0) {
    diffuse.assign(mats.size(), 0.0f);
    if (state.range(0) == 2) diffuse = mats;
    atmos2_set_render_diffuse(f.ctx, nullptr, diffuse.data(), keys, 16, 0, diffuse.size());
  }
  // One period in hand ahead of the one played, as the decoder keeps it: the lookahead is real.
  f.ctx->ring.write(f.programme.data(), kPeriod, f.channels);
  run(state, f);
}

// Baseline: copying 128 channels of one period, what any callback must at least do.
void BM_Memcpy128(benchmark::State& state) {
  std::vector<float> a(size_t(128) * kPeriod, 0.1f), b(a.size());
  double busy = 0;
  for (auto _ : state) {
    const double t0 = thread_seconds();
    std::memcpy(b.data(), a.data(), a.size() * sizeof(float));
    benchmark::DoNotOptimize(b.data());
    const double dt = thread_seconds() - t0;
    busy += dt;
    state.SetIterationTime(dt);
  }
  state.counters["pct_rt"] = 100.0 * busy / (double(state.iterations()) * kPeriodSeconds);
}

}  // namespace

BENCHMARK(BM_Memcpy128)->UseManualTime();
BENCHMARK(BM_PassThrough12)->UseManualTime();
BENCHMARK(BM_StaticMatrix128)->UseManualTime();
BENCHMARK(BM_Schedule128Sparse)->UseManualTime()->Iterations(3000);
BENCHMARK(BM_Schedule128AllActive)->UseManualTime()->Iterations(3000);
// Keyframes every 480 frames (the schedule builder's 10 ms steps), every 48, and every frame.
BENCHMARK(BM_ObjectsDiffuse16)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Iterations(3000);
BENCHMARK(BM_ScheduleKeyframesInsideThePeriod)->Arg(480)->Arg(48)->Arg(1)->UseManualTime()->Iterations(2000);

BENCHMARK_MAIN();
