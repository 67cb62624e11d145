// vemra-qc on 60-second ADM masters with 32 moving objects (blocks of 20 ms and 50 ms, PCM24):
// the offline render as a multiple of real time, and a check of eight of them in parallel
// against the same eight checked one after another. Reported as counters:
//   render: realtime_x, cpu_s (CPU time of all threads: steadier than wall time on a busy machine)
//   check:  cpu_over_wall (both cores busy: about 2), singles_over_batch (sum of single runs / batch),
//           singles_cores (CPU / wall of the single runs: what one file already uses of the cores)
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cli/batch_runner.h"
#include "native/spatial/binaural_spatial_renderer.h"
#include "tests/adm/adm_fixtures.h"
#include "tests/support/test_support.h"
#include "vemra-engine/src/atmos/qc.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vemra::test::admfx;

constexpr double kSeconds = 60;
constexpr int kObjects = 32;

// Half the objects move in 20 ms blocks, half in 50 ms blocks, each on its own circle.
fx::AdmMaster moving_objects() {
  std::vector<fx::AdmChannel> channels;
  for (int o = 0; o < kObjects; ++o) {
    fx::AdmChannel c;
    c.name = "Obj" + std::to_string(o + 1);
    c.pack_name = c.name;
    c.object_name = c.name;
    const double block = o < kObjects / 2 ? 0.02 : 0.05;
    const int blocks = int(std::lround(kSeconds / block));
    for (int b = 0; b < blocks; ++b) {
      const double angle = 2 * M_PI * (double(b) / blocks * (1 + o % 5) + double(o) / kObjects);
      c.blocks.push_back(fx::timed_block(b * block, block, float(std::cos(angle)), float(std::sin(angle)),
                                         float(0.5 + 0.5 * std::sin(angle * 0.5))));
    }
    channels.push_back(std::move(c));
  }
  return fx::adm_master(channels);
}

// VEMRA_QC_BENCH_MASTER names a place to keep the master (for profiling vemra-qc on it).
const fs::path& master() {
  static vemra::test::TempDir dir;
  static const fs::path path = [] {
    const char* keep = std::getenv("VEMRA_QC_BENCH_MASTER");
    const fs::path where = keep && *keep ? fs::path(keep) : dir / "objects-32.wav";
    if (keep && *keep && fs::exists(where)) return where;
    const auto m = moving_objects();
    vemra::test::WavSpec spec;
    spec.channels = kObjects;
    spec.bits = 24;
    spec.after_data = {fx::chna_chunk(m.chna), vemra::test::text_chunk("axml", m.axml)};
    auto x = vemra::test::noise(size_t(kSeconds * 48000), kObjects, 0.05, 3);
    return vemra::test::write_wav(where, spec, x);
  }();
  return path;
}

double cpu_seconds() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return s(r.ru_utime) + s(r.ru_stime);
}

double wall_of(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_QcRender(benchmark::State& state) {
  vemra::spatial::install_binaural_renderer();
  const fs::path in = master();
  vemra::test::TempDir out;
  for (auto _ : state) {
    const double cpu0 = cpu_seconds();
    const double s = wall_of([&] {
      auto st = vemra::atmos::qc_render(in.string(), (out / "bed.wav").string(), {});
      if (!st.ok()) state.SkipWithError(st.error().c_str());
    });
    state.SetIterationTime(s);
    state.counters["realtime_x"] = kSeconds / s;
    state.counters["cpu_s"] = cpu_seconds() - cpu0;
  }
}
BENCHMARK(BM_QcRender)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

void BM_QcCheckEight(benchmark::State& state) {
  // Eight names for the master: each is measured as its own file.
  static vemra::test::TempDir dir;
  std::vector<std::string> files;
  for (int i = 0; i < 8; ++i) {
    const fs::path link = dir / ("master-" + std::to_string(i) + ".wav");
    std::error_code ec;
    if (!fs::exists(link)) fs::create_hard_link(master(), link, ec);
    files.push_back(link.string());
  }
  for (auto _ : state) {
    double singles = 0;
    const double singles_cpu0 = cpu_seconds();
    for (const auto& f : files) singles += wall_of([&] { vemra::qc::measure_all({f}, 1); });
    const double singles_cpu = cpu_seconds() - singles_cpu0;
    const double cpu0 = cpu_seconds();
    const double batch = wall_of([&] {
      for (const auto& r : vemra::qc::measure_all(files, 0))
        if (!r.ok()) state.SkipWithError(r.error().c_str());
    });
    const double cpu = cpu_seconds() - cpu0;
    state.SetIterationTime(batch);
    state.counters["batch_s"] = batch;
    state.counters["singles_s"] = singles;
    state.counters["singles_over_batch"] = singles / batch;
    state.counters["cpu_over_wall"] = cpu / batch;
    state.counters["batch_cpu_s"] = cpu;
    state.counters["singles_cpu_s"] = singles_cpu;
    state.counters["singles_cores"] = singles_cpu / singles;
  }
}
BENCHMARK(BM_QcCheckEight)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
