// Cost of the command path: argument validation alone, and a full request over loopback HTTP
// against parsing the same JSON (the floor any transport pays); and of one event to a page.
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

// One event from a player thread to a page over the events socket, until the page has it: the
// path every position update takes, backlog accounting included.
void BM_EventToPage(benchmark::State& state) {
  GMainContext* client = g_main_context_new();
  g_main_context_push_thread_default(client);
  {
    vemra::test::ServerThread server(register_sample);
    vemra::test::EventsPage page(client);
    if (!page.connect(server.port(), "token=" + server.token())) state.SkipWithError("events socket refused");
    vemra::test::pump_until(client, [&] { return server.page_count() == 1; });
    const Json payload = {{"position", 12.5}, {"duration", 300.0}};
    for (auto _ : state) {
      size_t before = page.received.size();
      server.hub().emit("av:position", payload);
      // Blocking iterations: polling with sleeps would measure the sleeps.
      bool late = false;
      GSource* guard = g_timeout_source_new_seconds(5);
      g_source_set_callback(guard, [](gpointer d) -> gboolean { return *static_cast<bool*>(d) = true, G_SOURCE_REMOVE; },
                            &late, nullptr);
      g_source_attach(guard, client);
      while (page.received.size() == before && !late) g_main_context_iteration(client, TRUE);
      g_source_destroy(guard);
      g_source_unref(guard);
      if (late) {
        state.SkipWithError("event lost");
        break;
      }
      page.received.clear();
    }
  }
  g_main_context_pop_thread_default(client);
  g_main_context_unref(client);
}
BENCHMARK(BM_EventToPage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
