// How long the page waits for main-loop commands, through the real command host, with eight
// PipeWire sinks present (created here): the device commands, and a cheap command sent while
// a worker prepares a multi-mono set or aligns a compare track. Target: every main-loop
// answer under 20 ms. The baseline is what each device query cost with a connection of its
// own (a new connection and two round trips); the device command made one per device, plus one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/multi_mono/multi_mono_commands.h"
#include "app/player/player_commands.h"
#include "native/output/pipewire_common.h"
#include "tests/support/quiet_player_bridges.h"
#include "tests/ipc/ipc_test_support.h"
#include "tests/support/pipewire_null_sinks.h"
#include "tests/support/test_support.h"

namespace {

using vemra::test::NoMotion;
using vemra::test::QuietSink;

using namespace vemra;
using Clock = std::chrono::steady_clock;

// The program's command surface for the player and multi-mono sets, on a real host.
struct Host {
  Host() { player.init(std::make_shared<QuietSink>()); }

  atmos::AtmosPlayer player;
  NoMotion motion{-1};  // no tracker here
  std::atomic<bool> head_tracking{false};
  std::atomic<int32_t> motion_rc{0};
  test::ServerThread server{[this](app::CommandRegistry& r) {
    app::register_player_commands(r, player, motion, {head_tracking, motion_rc});
    app::register_multi_mono_commands(r);
  }};

  test::HttpReply post(const std::string& command, const std::string& body) {
    return test::http_post(server.port(), "/ipc/" + command, body, {server.token(), std::nullopt});
  }
};

struct Fixture {
  test::PipeWireNullSinks sinks{"vemra-bench-sink", 8, 2};
  test::TempDir dir;
  std::vector<std::string> mono_set;
  std::string programme, compare;
  Host host;

  double first_query_ms = 0;  // the first device query of the process also connects

  Fixture() {
    const auto t0 = Clock::now();
    host.post("player_list_output_devices", "{}");
    first_query_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    setenv("TMPDIR", dir.path().c_str(), 1);
    test::WavSpec mono;
    mono.channels = 1;
    mono.bits = 24;
    const char* tokens[] = {"L", "R", "C", "LFE", "Ls", "Rs", "Lb", "Rb"};
    uint64_t seed = 1;
    for (const char* t : tokens)
      mono_set.push_back(
          test::write_wav(dir / (std::string("Bench_") + t + ".wav"), mono, test::noise(48000 * 60, 1, 0.5, seed++))
              .string());
    test::WavSpec six;
    six.channels = 6;
    six.bits = 24;
    auto a = test::noise(48000 * 20, 6, 0.5, 99);
    std::vector<float> b(size_t(1000) * 6, 0.0f);  // B starts 1000 frames later
    b.insert(b.end(), a.begin(), a.end());
    programme = test::write_wav(dir / "A.wav", six, a).string();
    compare = test::write_wav(dir / "B.wav", six, b).string();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_MainLoopCommand(benchmark::State& state, const std::string& command, const std::string& body) {
  Fixture& f = fixture();
  if (!f.sinks.ok()) return state.SkipWithError("no PipeWire session with room for eight sinks");
  double worst = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto reply = f.host.post(command, body);
    worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (reply.status != 200) state.SkipWithError(("answer " + std::to_string(reply.status) + ": " + reply.body).c_str());
  }
  state.counters["worst_ms"] = worst;
  state.counters["first_query_of_process_ms"] = f.first_query_ms;
}

// `slow` runs on a client thread while player_position is asked every millisecond: the
// worst of those answers is what any page waits for meanwhile.
void measure_during(benchmark::State& state, const std::function<void()>& slow,
                    const std::function<void()>& before = {}) {
  Fixture& f = fixture();
  double worst = 0, slow_ms = 0;
  int asked = 0;
  for (auto _ : state) {
    if (before) {
      state.PauseTiming();
      before();
      state.ResumeTiming();
    }
    std::atomic<bool> done{false};
    const auto t0 = Clock::now();
    std::thread worker([&] {
      slow();
      done.store(true);
    });
    while (!done.load()) {
      const auto q0 = Clock::now();
      auto reply = f.host.post("player_position", "{}");
      worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - q0).count());
      if (reply.status != 200) state.SkipWithError("player_position failed");
      ++asked;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    slow_ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
  state.counters["worst_main_loop_ms"] = worst;
  state.counters["slow_command_ms"] = slow_ms / double(state.iterations());
  state.counters["answers_meanwhile"] = asked;
}

void BM_MainLoopWhilePreparingMultiMono(benchmark::State& state) {
  Fixture& f = fixture();
  nlohmann::json args{{"paths", f.mono_set}, {"assignment", nullptr}};
  measure_during(state, [&] {
    std::error_code ec;
    std::filesystem::remove_all(f.dir / "vemra-player-pro-multimono-" += std::to_string(::getpid()), ec);
    auto reply = f.host.post("player_prepare_multi_mono", args.dump());
    if (reply.status != 200) state.SkipWithError(reply.body.c_str());
  });
}

void BM_MainLoopWhileAligningCompareTrack(benchmark::State& state) {
  Fixture& f = fixture();
  f.host.post("player_set_engine", R"({"kind":"engine2"})");
  auto loaded = f.host.post("player_load", nlohmann::json{{"path", f.programme}}.dump());
  if (loaded.status != 200) return state.SkipWithError(("programme did not load: " + loaded.body).c_str());
  const std::string args = nlohmann::json{{"path", f.compare}}.dump();
  double clear_worst = 0;
  measure_during(
      state,
      [&] {
        auto reply = f.host.post("player_load_compare", args);
        if (reply.status != 200 || reply.body != "1000") state.SkipWithError(("compare load: " + reply.body).c_str());
      },
      [&] {  // the previous round's B goes first: a main-loop command of its own, timed apart
        const auto t0 = Clock::now();
        f.host.post("player_clear_compare", "{}");
        clear_worst = std::max(clear_worst, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      });
  state.counters["clear_compare_worst_ms"] = clear_worst;
}

// Moving the loaded programme between two sinks: a new stream on the chosen sink each time.
void BM_SwitchOutputDevice(benchmark::State& state) {
  Fixture& f = fixture();
  if (f.host.post("player_position", "{}").body == "null") return state.SkipWithError("nothing loaded");
  double worst = 0;
  int n = 0;
  for (auto _ : state) {
    const std::string uid = "vemra-bench-sink-" + std::to_string(n++ % 2);
    const auto t0 = Clock::now();
    auto reply = f.host.post("player_set_output_device", nlohmann::json{{"uid", uid}}.dump());
    worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (reply.status != 200) state.SkipWithError(reply.body.c_str());
  }
  state.counters["worst_ms"] = worst;
}

// The baseline: one device query on a connection of its own.
void BM_BaselineQueryOnAFreshConnection(benchmark::State& state) {
  if (!fixture().sinks.ok()) return state.SkipWithError("no PipeWire session");
  output::ensure_pipewire_initialised();
  for (auto _ : state) {
    pw_main_loop* loop = pw_main_loop_new(nullptr);
    pw_context* context = pw_context_new(pw_main_loop_get_loop(loop), nullptr, 0);
    pw_core* core = pw_context_connect(context, nullptr, 0);
    if (!core) {
      state.SkipWithError("no connection");
      break;
    }
    struct Sync {
      pw_main_loop* loop;
      pw_core* core;
      int seq = 0, rounds = 0;
      spa_hook hook{};
    } sync{loop, core};
    static const pw_core_events kCore = [] {
      pw_core_events e{};
      e.version = PW_VERSION_CORE_EVENTS;
      e.done = [](void* data, uint32_t id, int seq) {
        auto* s = static_cast<Sync*>(data);
        if (id != PW_ID_CORE || seq != s->seq) return;
        if (++s->rounds < 2)
          s->seq = pw_core_sync(s->core, PW_ID_CORE, s->seq);
        else
          pw_main_loop_quit(s->loop);
      };
      return e;
    }();
    pw_core_add_listener(core, &sync.hook, &kCore, &sync);
    pw_registry* registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    sync.seq = pw_core_sync(core, PW_ID_CORE, 0);
    pw_main_loop_run(loop);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    spa_hook_remove(&sync.hook);
    pw_core_disconnect(core);
    pw_context_destroy(context);
    pw_main_loop_destroy(loop);
  }
}

}  // namespace

BENCHMARK(BM_BaselineQueryOnAFreshConnection)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK_CAPTURE(BM_MainLoopCommand, list_devices_with_channels, "player_list_output_devices_with_channels", "{}")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);
BENCHMARK_CAPTURE(BM_MainLoopCommand, list_devices, "player_list_output_devices", "{}")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);
BENCHMARK_CAPTURE(BM_MainLoopCommand, sample_rate_status, "player_sample_rate_status",
                  R"({"fileSr":48000,"uid":"vemra-bench-sink-5"})")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);
BENCHMARK(BM_MainLoopWhilePreparingMultiMono)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_MainLoopWhileAligningCompareTrack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SwitchOutputDevice)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

BENCHMARK_MAIN();
