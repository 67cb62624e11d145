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

// An ADM document of `objects` objects moving on circles, one block every 20 ms.
std::string moving_axml(unsigned objects, unsigned blocks, double size) {
  std::string x;
  x.reserve(size_t(objects) * blocks * 420);
  x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ebuCoreMain xmlns=\"urn:ebu:metadata-schema:ebuCore_2016\">"
       "<coreMetadata><format><audioFormatExtended>\n";
  char buf[1024];
  for (unsigned o = 0; o < objects; ++o) {
    const unsigned n = 0x1001 + o;
    std::snprintf(buf, sizeof buf,
                  "<audioObject audioObjectID=\"AO_%04x\" audioObjectName=\"Object %u\"><audioPackFormatIDRef>AP_0003%04x"
                  "</audioPackFormatIDRef><audioTrackUIDRef>ATU_%08x</audioTrackUIDRef></audioObject>\n"
                  "<audioPackFormat audioPackFormatID=\"AP_0003%04x\" audioPackFormatName=\"Object %u\" typeLabel=\"0003\" "
                  "typeDefinition=\"Objects\"><audioChannelFormatIDRef>AC_0003%04x</audioChannelFormatIDRef></audioPackFormat>\n"
                  "<audioChannelFormat audioChannelFormatID=\"AC_0003%04x\" audioChannelFormatName=\"Object %u\" "
                  "typeLabel=\"0003\" typeDefinition=\"Objects\">\n",
                  n, o + 1, n, n, n, o + 1, n, n, o + 1);
    x += buf;
    for (unsigned b = 0; b < blocks; ++b) {
      const double t = b * 0.02;
      const double a = 2 * M_PI * (t / 10.0 + o / double(objects));
      std::snprintf(buf, sizeof buf,
                    "<audioBlockFormat audioBlockFormatID=\"AB_0003%04x_%08x\" rtime=\"00:%02u:%08.5f\" "
                    "duration=\"00:00:00.02000\"><cartesian>1</cartesian><position coordinate=\"X\">%.6f</position>"
                    "<position coordinate=\"Y\">%.6f</position><position coordinate=\"Z\">%.6f</position>"
                    "<width>%.3f</width><depth>%.3f</depth><height>%.3f</height><gain>1.000000</gain>"
                    "<jumpPosition>0</jumpPosition></audioBlockFormat>\n",
                    n, b + 1, unsigned(t / 60), std::fmod(t, 60.0), std::sin(a), std::cos(a),
                    0.25 * (1 + std::sin(a * 3)), size, size / 3, size);
      x += buf;
    }
    x += "</audioChannelFormat>\n";
    std::snprintf(buf, sizeof buf,
                  "<audioStreamFormat audioStreamFormatID=\"AS_0003%04x\" formatLabel=\"0001\" formatDefinition=\"PCM\">"
                  "<audioChannelFormatIDRef>AC_0003%04x</audioChannelFormatIDRef><audioTrackFormatIDRef>AT_0003%04x_01"
                  "</audioTrackFormatIDRef></audioStreamFormat>\n<audioTrackFormat audioTrackFormatID=\"AT_0003%04x_01\" "
                  "formatLabel=\"0001\" formatDefinition=\"PCM\"><audioStreamFormatIDRef>AS_0003%04x</audioStreamFormatIDRef>"
                  "</audioTrackFormat>\n",
                  n, n, n, n, n);
    x += buf;
  }
  x += "</audioFormatExtended></format></coreMetadata></ebuCoreMain>\n";
  return x;
}

std::vector<test::admfx::ChnaRecord> object_chna(unsigned objects) {
  std::vector<test::admfx::ChnaRecord> chna;
  for (unsigned o = 0; o < objects; ++o) {
    char uid[16], at[16], ap[16];
    std::snprintf(uid, sizeof uid, "ATU_%08x", 0x1001 + o);
    std::snprintf(at, sizeof at, "AT_0003%04x_01", 0x1001 + o);
    std::snprintf(ap, sizeof ap, "AP_0003%04x", 0x1001 + o);
    chna.push_back({uint16_t(o + 1), uid, at, ap});
  }
  return chna;
}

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
    chna = test::admfx::chna_body(object_chna(128));
    const std::string x = moving_axml(128, 3000, 0.0);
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
  static const std::vector<uint8_t> chna = test::admfx::chna_body(object_chna(32));
  static const std::string text = moving_axml(32, 500, 0.3);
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
    spec.after_data = {test::admfx::chna_chunk(object_chna(kRenderObjects)),
                       test::text_chunk("axml", moving_axml(kRenderObjects, blocks, 0.3))};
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
