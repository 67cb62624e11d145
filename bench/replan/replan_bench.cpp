// Re-planning a playing ADM master when the object renderer changes: the time the command
// takes on the main loop, against building the same plan alone in the same process (the swap
// itself should add next to nothing to the build).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "tests/support/quiet_player_bridges.h"
#include "tests/adm/adm_fixtures.h"
#include "tests/support/test_support.h"
#include "vemra-engine/src/adm/render_plan.h"
#include "vemra-engine/src/atmos/atmos_player.h"

using namespace vemra;
namespace fs = std::filesystem;

namespace {

constexpr unsigned kObjects = 16;
constexpr double kSeconds = 30;

// 16 objects on circles, a block every 20 ms, noise on every channel.
struct Master {
  test::TempDir dir;
  fs::path wav;
  Master() {
    std::vector<test::admfx::AdmChannel> channels;
    for (unsigned o = 0; o < kObjects; ++o) {
      test::admfx::AdmChannel c{"Object " + std::to_string(o + 1), "Objects", true, {}, "Object " + std::to_string(o + 1)};
      for (double t = 0; t < kSeconds; t += 0.02) {
        const double a = 2 * M_PI * (t / 10.0 + o / double(kObjects));
        c.blocks.push_back(test::admfx::timed_block(t, 0.02, float(std::sin(a)), float(std::cos(a)),
                                                    float(0.5 + 0.5 * std::sin(3 * a)), "<cartesian>1</cartesian>"));
      }
      channels.push_back(std::move(c));
    }
    const auto m = test::admfx::adm_master(channels);
    test::WavSpec spec;
    spec.channels = kObjects;
    spec.bits = 32;
    spec.is_float = true;
    spec.after_data = {test::admfx::chna_chunk(m.chna), test::text_chunk("axml", m.axml)};
    wav = test::write_wav(dir / "objects.wav", spec, test::noise(size_t(48000 * kSeconds), kObjects, 0.05, 3));
  }
};

const Master& master() {
  static const Master m;
  return m;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Building both plans alone, then switching the playing master back and forth.
void BM_ReplanWhilePlaying(benchmark::State& state) {
  const std::string path = master().wav.string();
  double build = 0;
  for (auto r : {adm::ObjectRenderer::Seed, adm::ObjectRenderer::Bs2127}) {
    const auto t0 = std::chrono::steady_clock::now();
    auto plan = adm::parse_render_plan(path, kObjects, r);
    build += seconds_since(t0);
    if (!std::holds_alternative<adm::AdmRenderPlan>(plan)) state.SkipWithError("plan not built");
  }

  atmos::AtmosPlayer player;
  player.init(std::make_shared<test::QuietSink>());
  player.set_engine(atmos::EngineKind::Engine2);
  adm::set_object_renderer(adm::ObjectRenderer::Seed);
  if (!player.load(path).ok() || !player.play().ok()) {
    state.SkipWithError("master did not play");
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double start = player.position()->position;
  double switching = 0;
  int64_t switches = 0, replanned = 0;
  for (auto _ : state) {
    for (auto r : {adm::ObjectRenderer::Bs2127, adm::ObjectRenderer::Seed}) {
      const auto t0 = std::chrono::steady_clock::now();
      replanned += player.set_object_renderer(r).programme ? 1 : 0;
      switching += seconds_since(t0);
      ++switches;
    }
  }
  const double moved = player.position()->position - start;
  const bool playing = player.is_playing();
  player.stop();
  if (replanned != switches) state.SkipWithError("a switch did not re-plan");
  state.counters["ms_per_switch"] = 1e3 * switching / double(switches);
  state.counters["x_plan_build"] = (switching / double(switches)) / (build / 2);
  state.counters["position_moved_s"] = moved;
  state.counters["still_playing"] = playing ? 1 : 0;
}
BENCHMARK(BM_ReplanWhilePlaying)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
