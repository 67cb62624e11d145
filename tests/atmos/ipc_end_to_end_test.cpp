// A file played through the real command host: commands over HTTP, events over the WebSocket.
#include <gtest/gtest.h>

#include <libsoup/soup.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/ipc/ipc_host.h"
#include "app/player/player_commands.h"
#include "app/shell/event_sink_bridge.h"
#include "tests/support/quiet_player_bridges.h"
#include "tests/support/test_support.h"

namespace vemra::app {
namespace {

using vemra::test::NoMotion;

using namespace std::chrono_literals;

struct Page {
  GMainContext* ctx = g_main_context_new();
  SoupSession* session = nullptr;
  SoupWebsocketConnection* ws = nullptr;
  std::vector<std::string> events;

  Page() { g_main_context_push_thread_default(ctx); }
  ~Page() {
    if (ws) g_object_unref(ws);
    if (session) g_object_unref(session);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }
  template <typename F>
  bool run_until(F done) {
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < limit)
      if (!g_main_context_iteration(ctx, FALSE)) g_usleep(1000);
    return done();
  }
  bool saw(const std::string& name) const {
    for (const auto& e : events)
      if (e == name) return true;
    return false;
  }
};

TEST(IpcEndToEnd, LoadPlayAndEndWithEventsOverTheWebSocket) {
  test::TempDir dir;
  test::WavSpec spec;
  spec.channels = 2;
  auto wav = test::write_wav(dir / "short.wav", spec, test::sine(48000 * 3 / 2, 2, 48000, 440, 0.3, 480));

  Page page;
  EventHub hub;
  CommandRegistry registry;
  atmos::AtmosPlayer player;
  NoMotion motion{-1};  // no tracker here
  std::atomic<bool> ht{true};
  std::atomic<int32_t> rc{0};
  std::vector<std::string> loaded;
  register_player_commands(registry, player, motion, {ht, rc}, [&](const std::string& path) {
    loaded.push_back(path);
    hub.emit("vemra://track-loaded", {{"path", path}});
  });
  IpcHost host(registry, hub, {});
  auto bridge = std::make_shared<EventSinkBridge>(hub);
  player.init(bridge);

  page.session = soup_session_new();
  const std::string base = "127.0.0.1:" + std::to_string(host.port());
  SoupMessage* upgrade = soup_message_new("GET", ("ws://" + base + "/events?token=" + host.token()).c_str());
  bool connect_done = false;
  struct Connect {
    Page* page;
    bool* done;
  } c{&page, &connect_done};
  soup_session_websocket_connect_async(
      page.session, upgrade, host.origin().c_str(), nullptr, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* c = static_cast<Connect*>(data);
        c->page->ws = soup_session_websocket_connect_finish(SOUP_SESSION(src), res, nullptr);
        *c->done = true;
      },
      &c);
  ASSERT_TRUE(page.run_until([&] { return connect_done; }));
  g_object_unref(upgrade);
  ASSERT_NE(page.ws, nullptr) << "WebSocket refused";
  g_signal_connect(page.ws, "message", G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* msg, gpointer data) {
                     gsize n = 0;
                     auto* p = static_cast<const char*>(g_bytes_get_data(msg, &n));
                     auto j = nlohmann::json::parse(std::string(p, n), nullptr, false);
                     if (j.is_object() && j.contains("event"))
                       static_cast<Page*>(data)->events.push_back(j["event"].get<std::string>());
                   }),
                   &page);
  ASSERT_TRUE(page.run_until([&] { return hub.page_count() == 1; }));

  auto post = [&](const std::string& command, const nlohmann::json& args, nlohmann::json* reply) {
    SoupMessage* m = soup_message_new("POST", ("http://" + base + "/ipc/" + command).c_str());
    soup_message_headers_replace(soup_message_get_request_headers(m), "X-Vemra-Token", host.token().c_str());
    const std::string body = args.dump();
    GBytes* b = g_bytes_new(body.data(), body.size());
    soup_message_set_request_body_from_bytes(m, "application/json", b);
    g_bytes_unref(b);
    GBytes* out = nullptr;
    bool done = false;
    struct Req {
      GBytes** out;
      bool* done;
    } r{&out, &done};
    soup_session_send_and_read_async(
        page.session, m, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          auto* r = static_cast<Req*>(data);
          *r->out = soup_session_send_and_read_finish(SOUP_SESSION(src), res, nullptr);
          *r->done = true;
        },
        &r);
    EXPECT_TRUE(page.run_until([&] { return done; }));
    const guint status = soup_message_get_status(m);
    if (out) {
      gsize n = 0;
      auto* p = static_cast<const char*>(g_bytes_get_data(out, &n));
      *reply = nlohmann::json::parse(std::string(p, n), nullptr, false);
      g_bytes_unref(out);
    }
    g_object_unref(m);
    return status;
  };

  nlohmann::json reply;
  ASSERT_EQ(post("player_load", {{"path", wav.string()}}, &reply), 200u) << reply.dump();
  EXPECT_NEAR(reply["duration"].get<double>(), 1.5, 1e-3);
  EXPECT_EQ(loaded, std::vector<std::string>{wav.string()});
  EXPECT_EQ(post("player_play", nlohmann::json::object(), &reply), 200u);
  ASSERT_TRUE(page.run_until([&] { return page.saw("av:ended"); })) << "events: " << page.events.size();
  EXPECT_TRUE(page.saw("av:playing"));
  EXPECT_TRUE(page.saw("av:position"));
  EXPECT_EQ(post("player_is_playing", nlohmann::json::object(), &reply), 200u);
  EXPECT_EQ(post("player_seek", {{"position", 0.2}}, &reply), 200u);
  auto snap_status = post("player_lufs_snapshot", nlohmann::json::object(), &reply);
  EXPECT_EQ(snap_status, 200u);
  EXPECT_TRUE(reply["dirty"].get<bool>());  // the seek
  EXPECT_NE(post("player_set_engine", {{"kind", "auto"}}, &reply), 200u);
  EXPECT_EQ(reply, nlohmann::json("Unknown player engine: auto"));
  EXPECT_TRUE(page.saw("vemra://track-loaded"));
  EXPECT_NE(post("player_load", {{"path", (dir / "missing.wav").string()}}, &reply), 200u);
  EXPECT_EQ(loaded.size(), 1u);  // only successful loads are announced
  player.stop();
}

}  // namespace
}  // namespace vemra::app
