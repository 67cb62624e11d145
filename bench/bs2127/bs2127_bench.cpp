// The standard object renderer: gains per block, the ADM step of a large master, and an offline
// render of moving objects with extent, each against the seed renderer in the same process.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "native/bs2127/object_gains.h"
#include "tests/adm/adm_fixtures.h"
#include "tests/support/test_support.h"
#include "vemra-engine/src/adm/render_plan.h"
#include "vemra-engine/src/atmos/qc.h"

using namespace vemra;
namespace fs = std::filesystem;

namespace {

using test::admfx::moving_objects_axml;
using test::admfx::moving_objects_chna;

// ---- Gains of one block on each path.
void BM_BlockGains(benchmark::State& state) {
  static const auto calc =
      std::get<bs2127::ObjectGainCalculator>(bs2127::ObjectGainCalculator::create(*bs2127::bs2051_layout("4+7+0")));
  const bool cube = state.range(0) == 1, extent = state.range(1) == 1;
  bs2127::ObjectBlock b;
  b.cartesian = cube;
  if (cube) b.position = bs2127::CartesianPosition{0.3, 0.4, 0.2};
  else b.position = bs2127::PolarPosition{40, 10, 1};
  if (extent) {
    b.width = cube ? 0.3 : 40;
    b.height = cube ? 0.3 : 20;
    b.depth = 0.1;
  }
  double x = 0;
  for (auto _ : state) {
    auto g = calc.calculate(b, {});
    x += std::get<bs2127::BlockGains>(g).direct[0];
  }
  benchmark::DoNotOptimize(x);
  state.SetLabel(std::string(cube ? "allocentric" : "egocentric") + (extent ? " with extent" : " point"));
}
BENCHMARK(BM_BlockGains)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMicrosecond);

// ---- The ADM step of a 128-object master with a block every 20 ms for 60 s.
struct LargeMaster {
  std::vector<uint8_t> chna, axml;
  LargeMaster() {
    chna = test::admfx::chna_body(moving_objects_chna(128));
    const std::string x = moving_objects_axml(128, 3000, 0.0);
    axml.assign(x.begin(), x.end());
  }
};

void BM_AdmStep128x3000(benchmark::State& state) {
  static const LargeMaster m;
  const auto renderer = state.range(0) == 1 ? adm::ObjectRenderer::Bs2127 : adm::ObjectRenderer::Seed;
  size_t keyframes = 0;
  for (auto _ : state) {
    auto plan = adm::render_plan_from_chunks(m.chna, m.axml, 128, renderer);
    auto* p = std::get_if<adm::AdmRenderPlan>(&plan);
    if (!p || p->objects.size() != 128) state.SkipWithError("plan not built");
    else keyframes = p->schedule_times.size();
    benchmark::DoNotOptimize(plan);
  }
  state.counters["keyframes"] = double(keyframes);
  state.SetLabel(std::string(adm::renderer_name(renderer)));
}
BENCHMARK(BM_AdmStep128x3000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The plan step alone of the render master below.
void BM_AdmStep32x500WithExtent(benchmark::State& state) {
  static const std::vector<uint8_t> chna = test::admfx::chna_body(moving_objects_chna(32));
  static const std::string text = moving_objects_axml(32, 500, 0.3);
  static const std::vector<uint8_t> axml(text.begin(), text.end());
  const auto renderer = state.range(0) == 1 ? adm::ObjectRenderer::Bs2127 : adm::ObjectRenderer::Seed;
  for (auto _ : state) {
    auto plan = adm::render_plan_from_chunks(chna, axml, 32, renderer);
    if (!std::holds_alternative<adm::AdmRenderPlan>(plan)) state.SkipWithError("plan not built");
    benchmark::DoNotOptimize(plan);
  }
  state.SetLabel(std::string(adm::renderer_name(renderer)));
}
BENCHMARK(BM_AdmStep32x500WithExtent)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// ---- Offline render of 32 moving objects with extent, as vemra-qc render does it.
constexpr unsigned kRenderObjects = 32;
constexpr double kRenderSeconds = 10;

struct RenderMaster {
  test::TempDir dir;
  fs::path wav;
  RenderMaster() {
    const unsigned blocks = unsigned(kRenderSeconds / 0.02);
    test::WavSpec spec;
    spec.channels = kRenderObjects;
    spec.bits = 32;
    spec.is_float = true;
    spec.after_data = {test::admfx::chna_chunk(moving_objects_chna(kRenderObjects)),
                       test::text_chunk("axml", moving_objects_axml(kRenderObjects, blocks, 0.3))};
    wav = test::write_wav(dir / "objects.wav", spec,
                          test::noise(size_t(48000 * kRenderSeconds), kRenderObjects, 0.05, 3));
  }
};

void BM_QcRender32ObjectsWithExtent(benchmark::State& state) {
  static const RenderMaster m;
  const auto renderer = state.range(0) == 1 ? adm::ObjectRenderer::Bs2127 : adm::ObjectRenderer::Seed;
  adm::set_object_renderer(renderer);
  const std::string out = (m.dir / "out.wav").string();
  // Processor time of every thread: on a shared machine the wall clock mostly measures the others.
  auto process_cpu = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  };
  double seconds = 0, cpu = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = process_cpu();
    auto st = atmos::qc_render(m.wav.string(), out, atmos::RenderOptions{});
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu = process_cpu() - c0;
    if (!st.ok()) state.SkipWithError(st.error().c_str());
  }
  adm::set_object_renderer(adm::ObjectRenderer::Seed);
  state.counters["x_real_time"] = kRenderSeconds / seconds;
  state.counters["x_real_time_per_cpu_s"] = kRenderSeconds / cpu;
  state.SetLabel(std::string(adm::renderer_name(renderer)));
}
BENCHMARK(BM_QcRender32ObjectsWithExtent)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
