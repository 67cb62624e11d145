// Alignment of two 16384-frame heads over the full ±8192 search: the FFT shortlist against the
// lag-by-lag evaluation it must agree with.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "native/compare/align.h"
#include "native/compare/source_probe.h"
#include "tests/support/test_support.h"

namespace {

struct Heads {
  std::vector<float> a, b;
  Heads() {
    a = vemra::test::noise(16384, 1, 0.5, 5);
    for (size_t i = 0; i < a.size(); ++i) a[i] *= float(0.6 + 0.4 * std::sin(double(i) * 0.003));
    b.assign(1000, 0.0f);
    b.insert(b.end(), a.begin(), a.end() - 1000);
  }
};

const Heads& heads() {
  static Heads h;
  return h;
}

void BM_AlignFast(benchmark::State& state) {
  const Heads& h = heads();
  double confidence = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(vemra::compare::engine2_align_offset(h.a.data(), h.a.size(), h.b.data(),
                                                                  h.b.size(), 8192, &confidence));
}
BENCHMARK(BM_AlignFast)->Unit(benchmark::kMillisecond);

// Worst case for the shortlist: a pure tone correlates almost perfectly at every period.
void BM_AlignFastTone(benchmark::State& state) {
  std::vector<float> a(16384), b(16384);
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = float(0.5 * std::sin(double(i) * 2 * M_PI * 440 / 48000));
    b[i] = float(0.5 * std::sin(double(i + 300) * 2 * M_PI * 440 / 48000));
  }
  double confidence = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        vemra::compare::engine2_align_offset(a.data(), a.size(), b.data(), b.size(), 8192, &confidence));
}
BENCHMARK(BM_AlignFastTone)->Unit(benchmark::kMillisecond);

void BM_AlignDirect(benchmark::State& state) {
  const Heads& h = heads();
  double confidence = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(vemra::compare::engine2_align_offset_direct(h.a.data(), h.a.size(), h.b.data(),
                                                                         h.b.size(), 8192, &confidence));
}
BENCHMARK(BM_AlignDirect)->Unit(benchmark::kMillisecond)->Iterations(3);

// What a compare load costs before decoding starts: both heads read from 5.1 WAV files (24-bit)
// and aligned.
void BM_HeadsAndAlignmentFromFiles(benchmark::State& state) {
  vemra::test::TempDir dir;
  vemra::test::WavSpec format;
  format.channels = 6;
  format.bits = 24;
  const auto a = vemra::test::noise(48000, 6, 0.5, 3);
  std::vector<float> b(size_t(1000) * 6, 0.0f);
  b.insert(b.end(), a.begin(), a.end());
  const auto pa = vemra::test::write_wav(dir / "a.wav", format, a).string();
  const auto pb = vemra::test::write_wav(dir / "b.wav", format, b).string();
  double confidence = 0;
  for (auto _ : state) {
    const auto ha = vemra::compare::engine2_read_mono_head(pa, 48000);
    const auto hb = vemra::compare::engine2_read_mono_head(pb, 48000);
    benchmark::DoNotOptimize(
        vemra::compare::engine2_align_offset(ha.data(), ha.size(), hb.data(), hb.size(), 8192, &confidence));
  }
}
BENCHMARK(BM_HeadsAndAlignmentFromFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
