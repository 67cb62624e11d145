// Cost of the command path: argument validation alone, and a full request over loopback HTTP
// against parsing the same JSON (the floor any transport pays).
#include <benchmark/benchmark.h>

#include "app/ipc/command_registry.h"
#include "tests/ipc/ipc_test_support.h"

using namespace vemra::app;

namespace {

void register_sample(CommandRegistry& r) {
  r.add("app_status", {}, [](const Args&) { return Json("vemra-player-pro-reset-ready"); });
  r.add("player_sample_rate_status", {{"fileSr", ArgType::Number}, {"uid", ArgType::Text, true}},
        [](const Args& a) { return Json{{"deviceSr", 48000.0}, {"matched", a.number("fileSr") == 48000.0}}; });
  r.add("player_prepare_multi_mono", {{"paths", ArgType::TextArray}, {"assignment", ArgType::TextArray, true}},
        [](const Args& a) { return Json(a.text_array("paths").size()); });
}

const char* kArgs = R"({"paths":["/m/L.wav","/m/R.wav","/m/C.wav","/m/LFE.wav","/m/Ls.wav","/m/Rs.wav"],"assignment":null})";

void BM_ParseJsonOnly(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(kArgs));
}
BENCHMARK(BM_ParseJsonOnly);

void BM_ParseValidateDispatch(benchmark::State& state) {
  CommandRegistry r;
  register_sample(r);
  const Handler* h = r.handler("player_prepare_multi_mono");
  for (auto _ : state) benchmark::DoNotOptimize((*h)(r.validate("player_prepare_multi_mono", Json::parse(kArgs))));
}
BENCHMARK(BM_ParseValidateDispatch);

void BM_HttpRoundTrip(benchmark::State& state) {
  vemra::test::ServerThread server(register_sample);
  vemra::test::PostOptions token{server.token(), std::nullopt};
  for (auto _ : state) {
    auto reply = vemra::test::http_post(server.port(), "/ipc/player_sample_rate_status",
                                        R"({"fileSr":48000,"uid":null})", token);
    if (reply.status != 200) state.SkipWithError("request failed");
  }
}
BENCHMARK(BM_HttpRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
