#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/shell/commands.h"
#include "app/shell/event_sink_bridge.h"
#include "app/shell/ui_assets.h"
#include "tests/ipc/ipc_test_support.h"

namespace vemra::test {
namespace {

using app::Args;
using app::ArgType;
using app::CommandError;
using app::CommandRegistry;
using app::Exec;
using app::Json;

// A client thread's own main context, so WebSocket pages never touch the server's.
class IpcHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = g_main_context_new();
    g_main_context_push_thread_default(client_);
  }
  void TearDown() override {
    server_.reset();
    g_main_context_pop_thread_default(client_);
    g_main_context_unref(client_);
  }

  void start(app::IpcHostOptions options = {}) {
    server_ = std::make_unique<ServerThread>(
        [this](CommandRegistry& r) {
          app::EventHub unused;  // the app group only fills the registry
          app::AppContext app(unused);
          app::register_app_commands(app);
          r = std::move(app.registry);
          r.add("test_counted", {{"count", ArgType::Integer, false, 0, 10}}, [this](const Args& a) {
            ++handled_;
            return Json(a.integer("count"));
          });
          r.add("test_fails", {}, [](const Args&) -> Json { throw CommandError("Nothing loaded"); });
          r.add("test_fails_record", {}, [](const Args&) -> Json {
            throw CommandError(Json{{"code", "E_TEST"}, {"file", nullptr}, {"detail", "d"}, {"diagnostic", "x"}});
          });
          r.add("test_throws", {}, [](const Args&) -> Json { throw std::runtime_error("boom"); });
          r.add(
              "test_slow_worker", {{"path", ArgType::Text}},
              [this](const Args& a) {
                ++workers_started_;
                gate_opened_.wait();
                return Json("done " + a.text("path"));
              },
              Exec::Worker);
          r.add_deferred("test_deferred", {}, [this](const Args&, app::DeferredReply reply) {
            deferred_.push_back(std::move(reply));  // server context only
          });
          r.add_deferred("test_deferred_refuses", {}, [](const Args&, app::DeferredReply) {
            throw CommandError("not now");
          });
        },
        &app::embedded_ui(), std::move(options));
  }

  size_t deferred_size() {
    size_t n = 0;
    server_->call([&] { n = deferred_.size(); });
    return n;
  }
  PostOptions with_token() const { return {server_->token(), std::nullopt}; }
  HttpReply post(const std::string& command, const std::string& body) {
    return http_post(server_->port(), "/ipc/" + command, body, with_token());
  }

  GMainContext* client_ = nullptr;
  std::unique_ptr<ServerThread> server_;
  std::vector<app::DeferredReply> deferred_;
  std::atomic<int> handled_{0};
  std::atomic<int> workers_started_{0};
  std::promise<void> gate_;
  std::shared_future<void> gate_opened_ = gate_.get_future().share();
};

TEST_F(IpcHostTest, TokenAndHostAreRequired) {
  start();
  uint16_t port = server_->port();
  EXPECT_EQ(http_post(port, "/ipc/app_status", "{}", {}).status, 401);
  EXPECT_EQ(http_post(port, "/ipc/app_status", "{}", {std::string(64, '0'), std::nullopt}).status, 401);
  EXPECT_EQ(http_post(port, "/ipc/app_status", "{}", {server_->token().substr(1), std::nullopt}).status, 401);
  // The right token from a foreign Host is still refused (DNS rebinding).
  EXPECT_EQ(http_post(port, "/ipc/app_status", "{}", {server_->token(), std::string("evil.example:") + std::to_string(port)}).status, 403);
  EXPECT_EQ(http_post(port, "/ipc/app_status", "{}", {server_->token(), std::string("localhost:") + std::to_string(port)}).status, 403);
  EXPECT_GE(server_->token().size(), 32u);

  HttpReply ok = post("app_status", "{}");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(Json::parse(ok.body), Json("vemra-player-pro-reset-ready"));
  EXPECT_EQ(post("app_status", "").status, 200);  // no body means no arguments
}

TEST_F(IpcHostTest, RejectsUnknownCommandsAndBadArgumentsBeforeRunning) {
  start();
  HttpReply unknown = post("player_fly", "{}");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_NE(Json::parse(unknown.body).get<std::string>().find("player_fly"), std::string::npos);

  struct Case {
    const char* body;
  };
  for (const char* body : {"{}", R"({"count": "3"})", R"({"count": 11})", R"({"count": 2.5})", "[1]", "{not json"}) {
    SCOPED_TRACE(body);
    HttpReply r = post("test_counted", body);
    EXPECT_EQ(r.status, 400);
    Json message = Json::parse(r.body);
    ASSERT_TRUE(message.is_string());
    EXPECT_NE(message.get<std::string>().find("test_counted"), std::string::npos) << message;
  }
  for (const char* body : {"{}", R"({"count": "3"})", R"({"count": 11})", R"({"count": 2.5})"})
    EXPECT_NE(Json::parse(post("test_counted", body).body).get<std::string>().find("\"count\""), std::string::npos);
  EXPECT_EQ(handled_.load(), 0);

  HttpReply ok = post("test_counted", R"({"count": 10})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(Json::parse(ok.body), Json(10));
  EXPECT_EQ(handled_.load(), 1);

  // Only POST carries commands.
  EXPECT_EQ(http_raw(server_->port(), "GET /ipc/app_status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
                                          "\r\nX-Vemra-Token: " + server_->token() + "\r\nConnection: close\r\n\r\n")
                .status,
            405);
}

TEST_F(IpcHostTest, BodiesOverTheLimitAreRefusedHoweverTheyAreSent) {
  constexpr size_t kLimit = 1 << 20;
  app::IpcHostOptions options;
  options.max_arguments_bytes = kLimit;
  start(std::move(options));
  std::string head = "POST /ipc/test_counted HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
                     "\r\nX-Vemra-Token: " + server_->token() + "\r\nConnection: close\r\n";
  std::string big = R"({"count": 1, "pad": ")" + std::string(kLimit, 'x') + R"("})";
  std::string small = R"({"count": 2})";

  // Chunked bodies carry no length up front; they are counted as they arrive.
  HttpReply chunked_big = http_raw(server_->port(), head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(big, 65536));
  EXPECT_EQ(chunked_big.status, 413);
  EXPECT_EQ(Json::parse(chunked_big.body), Json("arguments too large"));
  HttpReply declared_big = http_raw(server_->port(), head + "Content-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big);
  EXPECT_EQ(declared_big.status, 413);
  EXPECT_EQ(handled_.load(), 0);

  HttpReply chunked_small = http_raw(server_->port(), head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(small, 5));
  EXPECT_EQ(chunked_small.status, 200);
  EXPECT_EQ(Json::parse(chunked_small.body), Json(2));
  EXPECT_EQ(handled_.load(), 1);
}

TEST_F(IpcHostTest, OperationErrorsAreJson) {
  start();
  HttpReply text = post("test_fails", "{}");
  EXPECT_EQ(text.status, 400);
  EXPECT_EQ(text.headers["content-type"], "application/json");
  EXPECT_EQ(Json::parse(text.body), Json("Nothing loaded"));

  HttpReply record = post("test_fails_record", "{}");
  EXPECT_EQ(record.status, 400);
  EXPECT_EQ(Json::parse(record.body)["code"], "E_TEST");

  HttpReply internal = post("test_throws", "{}");
  EXPECT_EQ(internal.status, 500);
  EXPECT_NE(Json::parse(internal.body).get<std::string>().find("boom"), std::string::npos);
  EXPECT_EQ(post("app_status", "{}").status, 200);  // the host is still serving
}

TEST_F(IpcHostTest, SlowWorkerCommandDoesNotBlockOthers) {
  start();
  auto slow = std::async(std::launch::async, [&] { return post("test_slow_worker", R"({"path": "a.wav"})"); });
  // The worker is parked on the gate; main-loop commands still answer meanwhile.
  for (int i = 0; i < 3; ++i) {
    HttpReply fast = post("app_status", "{}");
    EXPECT_EQ(fast.status, 200);
  }
  EXPECT_EQ(post("test_counted", R"({"count": 1})").status, 200);
  gate_.set_value();
  HttpReply done = slow.get();
  EXPECT_EQ(done.status, 200);
  EXPECT_EQ(Json::parse(done.body), Json("done a.wav"));
}

TEST_F(IpcHostTest, WorkerAnswerForAVanishedClientIsDropped) {
  start();
  std::string body = R"({"path": "gone.wav"})";
  int fd = http_send_only(server_->port(), "POST /ipc/test_slow_worker HTTP/1.1\r\nHost: 127.0.0.1:" +
                                               std::to_string(server_->port()) + "\r\nX-Vemra-Token: " +
                                               server_->token() + "\r\nContent-Length: " +
                                               std::to_string(body.size()) + "\r\n\r\n" + body);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(pump_until(client_, [&] { return workers_started_.load() == 1; }));
  close_socket(fd);  // the page reloads while the work runs
  gate_.set_value();
  EXPECT_EQ(post("app_status", "{}").status, 200);
  HttpReply again = post("test_slow_worker", R"({"path": "b.wav"})");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(Json::parse(again.body), Json("done b.wav"));
}

TEST_F(IpcHostTest, EventsReachEveryPageAndClosedPagesAreDropped) {
  start();
  EventsPage by_query(client_), by_message(client_), third(client_);
  ASSERT_TRUE(by_query.connect(server_->port(), "token=" + server_->token())) << by_query.error;
  ASSERT_TRUE(by_message.connect(server_->port(), "")) << by_message.error;
  by_message.send_text(Json{{"token", server_->token()}}.dump());
  ASSERT_TRUE(third.connect(server_->port(), "")) << third.error;
  third.send_text(server_->token());
  ASSERT_TRUE(pump_until(client_, [&] { return server_->page_count() == 3; }));

  // From a thread that is not the main loop, as the player's observer does.
  std::thread([&] { server_->hub().emit("av:position", Json{{"position", 1.5}, {"duration", 10.0}}); }).join();
  ASSERT_TRUE(pump_until(client_, [&] {
    return by_query.received.size() == 1 && by_message.received.size() == 1 && third.received.size() == 1;
  }));
  Json expected = {{"event", "av:position"}, {"payload", {{"position", 1.5}, {"duration", 10.0}}}};
  EXPECT_EQ(Json::parse(by_query.received[0]), expected);
  EXPECT_EQ(Json::parse(by_message.received[0]), expected);

  // One page goes away; an event sent right after still reaches the others.
  by_query.close();
  server_->hub().emit("av:playing", nullptr);
  ASSERT_TRUE(pump_until(client_, [&] { return by_message.received.size() == 2 && third.received.size() == 2; }));
  EXPECT_EQ(Json::parse(third.received[1]), (Json{{"event", "av:playing"}, {"payload", nullptr}}));
  ASSERT_TRUE(pump_until(client_, [&] { return server_->page_count() == 2; }));
  server_->hub().emit("av:ended", nullptr);
  ASSERT_TRUE(pump_until(client_, [&] { return by_message.received.size() == 3 && third.received.size() == 3; }));
  EXPECT_EQ(by_query.received.size(), 1u);
}

TEST_F(IpcHostTest, EventsFromManyThreadsArriveWholeAndInOrderPerSender) {
  start();
  EventsPage page(client_);
  ASSERT_TRUE(page.connect(server_->port(), "token=" + server_->token())) << page.error;
  ASSERT_TRUE(pump_until(client_, [&] { return server_->page_count() == 1; }));
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) server_->hub().emit("test:" + std::to_string(t), Json{{"i", i}});
    });
  for (auto& s : senders) s.join();
  ASSERT_TRUE(pump_until(client_, [&] { return page.received.size() == kThreads * kEach; }));
  std::vector<int> next(kThreads, 0);
  for (const auto& text : page.received) {
    Json m = Json::parse(text);
    int t = std::stoi(m["event"].get<std::string>().substr(5));
    EXPECT_EQ(m["payload"]["i"], next[t]++);
  }
}

TEST_F(IpcHostTest, EventSinkBridgeEmitsTransportEvents) {
  start();
  EventsPage page(client_);
  ASSERT_TRUE(page.connect(server_->port(), "token=" + server_->token())) << page.error;
  ASSERT_TRUE(pump_until(client_, [&] { return server_->page_count() == 1; }));
  app::EventSinkBridge bridge(server_->hub());
  std::thread([&] {
    bridge.playing();
    bridge.position(2.0, 0.0 / 0.0);
    bridge.track_switched();  // emits nothing
    bridge.paused();
    bridge.ended();
  }).join();
  ASSERT_TRUE(pump_until(client_, [&] { return page.received.size() == 4; }));
  EXPECT_EQ(Json::parse(page.received[0])["event"], "av:playing");
  EXPECT_EQ(Json::parse(page.received[1]), (Json{{"event", "av:position"}, {"payload", {{"position", 2.0}, {"duration", nullptr}}}}));
  EXPECT_EQ(Json::parse(page.received[2])["event"], "av:paused");
  EXPECT_EQ(Json::parse(page.received[3])["event"], "av:ended");
}

TEST_F(IpcHostTest, EventPagesNeedTheToken) {
  start();
  EventsPage wrong_query(client_);
  EXPECT_FALSE(wrong_query.connect(server_->port(), "token=nope"));
  EXPECT_EQ(wrong_query.status, 401u);

  EventsPage foreign(client_);
  EXPECT_FALSE(foreign.connect(server_->port(), "token=" + server_->token(), "evil.example"));
  EXPECT_EQ(foreign.status, 403u);

  EventsPage wrong_message(client_);
  ASSERT_TRUE(wrong_message.connect(server_->port(), "")) << wrong_message.error;
  wrong_message.send_text("not the token");
  ASSERT_TRUE(pump_until(client_, [&] { return wrong_message.is_closed(); }));
  EXPECT_EQ(server_->page_count(), 0u);
}

TEST_F(IpcHostTest, SocketsWaitingForTheTokenAreLimitedAndAdmittedOnesDoNotCount) {
  app::IpcHostOptions options;
  options.unauthenticated_timeout = std::chrono::minutes(1);  // this test is about the count only
  start(options);
  const uint16_t port = server_->port();
  std::vector<std::unique_ptr<EventsPage>> waiting;
  for (size_t i = 0; i < options.max_unauthenticated_pages; ++i) {
    waiting.push_back(std::make_unique<EventsPage>(client_));
    ASSERT_TRUE(waiting.back()->connect(port, "")) << i << ": " << waiting.back()->error;
  }
  EventsPage one_too_many(client_);
  EXPECT_FALSE(one_too_many.connect(port, ""));
  EXPECT_EQ(one_too_many.status, 503u);

  // A page with the token in its address takes no slot.
  EventsPage admitted(client_);
  ASSERT_TRUE(admitted.connect(port, "token=" + server_->token())) << admitted.error;
  ASSERT_TRUE(pump_until(client_, [&] { return server_->page_count() == 1; }));

  // Showing the token frees the slot for the next socket.
  waiting.front()->send_text(server_->token());
  ASSERT_TRUE(pump_until(client_, [&] { return server_->page_count() == 2; }));
  EventsPage next(client_);
  EXPECT_TRUE(next.connect(port, "")) << next.error;
  EventsPage again(client_);
  EXPECT_FALSE(again.connect(port, ""));
  EXPECT_EQ(again.status, 503u);
  for (const auto& page : waiting) EXPECT_FALSE(page->is_closed());
}

TEST_F(IpcHostTest, SocketsThatDoNotShowTheTokenInTimeAreClosed) {
  app::IpcHostOptions options;
  options.unauthenticated_timeout = std::chrono::milliseconds(300);
  start(options);
  EventsPage silent(client_), prompt(client_);
  ASSERT_TRUE(silent.connect(server_->port(), "")) << silent.error;
  ASSERT_TRUE(prompt.connect(server_->port(), "")) << prompt.error;
  prompt.send_text(server_->token());
  ASSERT_TRUE(pump_until(client_, [&] { return silent.is_closed(); }));
  EXPECT_EQ(silent.close_code(), SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION);

  // The page that showed it in time stays and gets events.
  EXPECT_FALSE(prompt.is_closed());
  EXPECT_EQ(server_->page_count(), 1u);
  server_->hub().emit("av:paused", nullptr);
  ASSERT_TRUE(pump_until(client_, [&] { return prompt.received.size() == 1; }));
}

// The stuck page completes the handshake and never reads; events keep coming, paced by the page
// that reads so that only the stuck one can fall behind.
TEST_F(IpcHostTest, APageThatStopsReadingIsDroppedAndTheOthersGetEveryEvent) {
  app::IpcHostOptions options;
  options.event_backlog = {size_t(256) << 10, 1024};
  start(options);
  const uint16_t port = server_->port();
  EventsPage reader(client_);
  ASSERT_TRUE(reader.connect(port, "token=" + server_->token())) << reader.error;
  int stuck = stuck_events_socket(port, "token=" + server_->token(), 16 << 10);
  ASSERT_GE(stuck, 0);
  ASSERT_TRUE(pump_until(client_, [&] { return server_->page_count() == 2; }));

  // The socket buffers on both sides hold a few MiB before anything waits in the host; 4000
  // events of 16 KiB are far more than both.
  const std::string pad(16 << 10, 'x');
  int sent = 0;
  bool dropped = false;
  size_t largest = 0;
  while (!dropped && sent < 4000) {
    server_->hub().emit("test:bulk", Json{{"i", sent}, {"pad", pad}});
    ++sent;
    ASSERT_TRUE(pump_until(client_, [&] { return reader.received.size() == size_t(sent); })) << sent;
    server_->call([&] {
      largest = std::max(largest, server_->hub().largest_backlog_bytes());
      dropped = server_->hub().page_count() == 1;
    });
  }
  ASSERT_TRUE(dropped) << "after " << sent << " events";
  EXPECT_LE(largest, options.event_backlog.bytes);
  EXPECT_GT(largest, options.event_backlog.bytes / 2);  // it did fill up before the drop

  // Events after the drop still reach the reader, all of them in order.
  server_->hub().emit("test:bulk", Json{{"i", sent}, {"pad", ""}});
  ++sent;
  ASSERT_TRUE(pump_until(client_, [&] { return reader.received.size() == size_t(sent); }));
  for (int i = 0; i < sent; ++i) ASSERT_EQ(Json::parse(reader.received[size_t(i)])["payload"]["i"], i);
  EXPECT_FALSE(reader.is_closed());

  // Once the stuck page does read, what was queued ends in the close frame.
  EXPECT_EQ(read_to_close_code(stuck), SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION);
  close_socket(stuck);
}

TEST_F(IpcHostTest, ServesOnlyTheEmbeddedPage) {
  start();
  uint16_t port = server_->port();
  HttpReply index = http_get(port, "/");
  ASSERT_EQ(index.status, 200);
  EXPECT_NE(index.body.find("VEMRA Zivada Vud"), std::string::npos);
  EXPECT_EQ(index.headers["content-type"], "text/html; charset=utf-8");
  const std::string& csp = index.headers["content-security-policy"];
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos);
  EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_NE(csp.find("object-src 'none'"), std::string::npos);
  EXPECT_NE(csp.find("connect-src 'self' ws://127.0.0.1:" + std::to_string(port) + " ipc:"), std::string::npos);

  // Missing paths and every attempt to leave the embedded set answer index.html (or are refused
  // outright by the HTTP layer, as encoded slashes are).
  for (const char* path : {"/no/such/file.js", "/../../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd",
                           "/..%2f..%2fetc%2fpasswd", "//etc/passwd", "/./index.html", "/org/gtk/libgtk/theme"}) {
    SCOPED_TRACE(path);
    HttpReply r = http_get(port, path);
    EXPECT_TRUE((r.status == 200 && r.body == index.body) || r.status == 400) << r.status;
    EXPECT_EQ(r.body.find("root:"), std::string::npos);
  }
  EXPECT_EQ(http_get(port, "/", "evil.example").status, 403);
  EXPECT_EQ(http_raw(port, "DELETE / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n").status, 405);
}

TEST_F(IpcHostTest, DeferredCommandAnswersWhenItsDialogClosesAndOthersRunMeanwhile) {
  start();
  auto waiting = std::async(std::launch::async, [this] { return post("test_deferred", "{}"); });
  // The host keeps serving while the first command waits.
  while (deferred_size() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(post("test_counted", R"({"count":3})").body, "3");
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  server_->call([this] {
    deferred_[0].ok(Json::array({"/music/a.wav"}));
    deferred_[0].ok(Json("a second answer is ignored"));
    deferred_[0].fail(CommandError("and so is a late failure"));
  });
  HttpReply answered = waiting.get();
  EXPECT_EQ(answered.status, 200);
  EXPECT_EQ(Json::parse(answered.body), Json::array({"/music/a.wav"}));

  HttpReply refused = post("test_deferred_refuses", "{}");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(Json::parse(refused.body), Json("not now"));
}

TEST_F(IpcHostTest, DeferredAnswerForAVanishedClientIsDropped) {
  start();
  int fd = http_send_only(server_->port(), "POST /ipc/test_deferred HTTP/1.1\r\nHost: 127.0.0.1:" +
                                               std::to_string(server_->port()) + "\r\nX-Vemra-Token: " +
                                               server_->token() + "\r\nContent-Length: 2\r\n\r\n{}");
  while (deferred_size() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  close_socket(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server_->call([this] { deferred_[0].ok(Json()); });
  EXPECT_EQ(post("test_counted", R"({"count":1})").status, 200);
}

TEST_F(IpcHostTest, OnlyOurOwnAndTheDesktopOriginMayCallAndListen) {
  app::IpcHostOptions options;
  options.app_origin = "vemra://app";
  start(options);
  const uint16_t port = server_->port();
  const std::string own = "http://127.0.0.1:" + std::to_string(port);
  struct Case {
    std::optional<std::string> origin;
    int status;
    const char* allow;  // Access-Control-Allow-Origin expected
  };
  for (const Case& c : {Case{std::nullopt, 200, ""}, Case{own, 200, ""}, Case{"vemra://app", 200, "vemra://app"},
                        Case{"http://evil.example", 403, ""}, Case{"null", 403, ""},
                        Case{"http://127.0.0.1:1", 403, ""}, Case{"vemra://other", 403, ""}}) {
    SCOPED_TRACE(c.origin.value_or("(none)"));
    HttpReply r = http_from_origin(port, "POST", "/ipc/test_counted", R"({"count":2})", with_token(), c.origin);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.headers["access-control-allow-origin"], c.allow);

    EventsPage page(client_);
    EXPECT_EQ(page.connect(port, "token=" + server_->token(), std::nullopt, c.origin), c.status == 200);
  }

  // The desktop page's fetch asks first, without the token.
  HttpReply asked = http_from_origin(port, "OPTIONS", "/ipc/test_counted", "", {}, std::string("vemra://app"));
  EXPECT_EQ(asked.status, 204);
  EXPECT_EQ(asked.headers["access-control-allow-origin"], "vemra://app");
  EXPECT_NE(asked.headers["access-control-allow-headers"].find("X-Vemra-Token"), std::string::npos);
  EXPECT_EQ(handled_, 3);  // the three admitted calls; the preflight ran nothing
  EXPECT_EQ(http_from_origin(port, "OPTIONS", "/ipc/test_counted", "", {}, std::string("http://evil.example")).status, 403);
}

TEST_F(IpcHostTest, ServesTheManualViewerWhenAsked) {
  app::IpcHostOptions options;
  options.manual_page = [](const std::string& lang) -> app::ManualPage {
    if (lang == "en") return {true, "<html><script>renderBase64Markdown('IyBIaQ==')</script></html>"};
    return {false, "failed to read /m/" + lang + ".md: No such file or directory"};
  };
  start(options);
  HttpReply page = http_get(server_->port(), "/manual/en");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("renderBase64Markdown"), std::string::npos);
  const std::string& csp = page.headers["content-security-policy"];
  EXPECT_NE(csp.find("script-src 'unsafe-inline'"), std::string::npos) << csp;
  EXPECT_NE(csp.find("style-src 'unsafe-inline'"), std::string::npos) << csp;
  EXPECT_NE(csp.find("default-src 'none'"), std::string::npos) << csp;

  HttpReply missing = http_get(server_->port(), "/manual/fr");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(Json::parse(missing.body), Json("failed to read /m/fr.md: No such file or directory"));
}

}  // namespace
}  // namespace vemra::test
