#include "app/shell/quit_handshake.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "tests/ipc/ipc_test_support.h"

namespace vemra::test {
namespace {

using app::Json;
using app::QuitHandshake;

constexpr auto kGrace = std::chrono::milliseconds(50);

// The handshake lives on the server's main context, next to a real event hub with a page on it.
class QuitHandshakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = g_main_context_new();
    g_main_context_push_thread_default(client_);
    server_ = std::make_unique<ServerThread>([](app::CommandRegistry&) {});
    server_->call([this] { quit_ = std::make_unique<QuitHandshake>(server_->hub(), [this] { ++quits_; }, kGrace); });
  }
  void TearDown() override {
    server_->call([this] { quit_.reset(); });
    page_.reset();
    server_.reset();
    g_main_context_pop_thread_default(client_);
    g_main_context_unref(client_);
  }
  void connect_page() {
    page_ = std::make_unique<EventsPage>(client_);
    ASSERT_TRUE(page_->connect(server_->port(), "token=" + server_->token()));
    ASSERT_TRUE(pump_until(client_, [this] { return server_->page_count() == 1; }));
  }
  void on_server(void (QuitHandshake::*step)()) {
    server_->call([this, step] { (quit_.get()->*step)(); });
  }
  bool pending() {
    bool p = false;
    server_->call([&] { p = quit_->pending(); });
    return p;
  }
  // Several grace periods: long enough for a timer that should have fired.
  void let_grace_pass() { std::this_thread::sleep_for(kGrace * 6); }

  GMainContext* client_ = nullptr;
  std::unique_ptr<ServerThread> server_;
  std::unique_ptr<EventsPage> page_;
  std::unique_ptr<QuitHandshake> quit_;
  std::atomic<int> quits_{0};
};

TEST_F(QuitHandshakeTest, WithoutPagesTheProgramEndsAtOnce) {
  on_server(&QuitHandshake::request);
  EXPECT_EQ(quits_, 1);
}

TEST_F(QuitHandshakeTest, PagesHearFirstAndTheFirstReadyPageEndsIt) {
  connect_page();
  on_server(&QuitHandshake::request);
  ASSERT_TRUE(pump_until(client_, [this] { return !page_->received.empty(); }));
  EXPECT_EQ(Json::parse(page_->received[0]), (Json{{"event", "app:before-quit"}, {"payload", nullptr}}));
  EXPECT_EQ(quits_, 0);
  on_server(&QuitHandshake::page_ready);
  EXPECT_EQ(quits_, 1);
  on_server(&QuitHandshake::page_ready);
  on_server(&QuitHandshake::request);
  let_grace_pass();
  EXPECT_EQ(quits_, 1);  // once only
}

TEST_F(QuitHandshakeTest, SilentPageIsWaitedForOnlyTheGracePeriodAndASecondRequestInsists) {
  connect_page();
  on_server(&QuitHandshake::request);
  let_grace_pass();
  EXPECT_EQ(quits_, 1);

  quits_ = 0;
  server_->call([this] { quit_ = std::make_unique<QuitHandshake>(server_->hub(), [this] { ++quits_; }, std::chrono::seconds(60)); });
  on_server(&QuitHandshake::request);
  EXPECT_EQ(quits_, 0);
  on_server(&QuitHandshake::request);
  EXPECT_EQ(quits_, 1);
}

TEST_F(QuitHandshakeTest, APageAskingTheUserWaitsForTheAnswerAndNoMeansStay) {
  connect_page();
  on_server(&QuitHandshake::request);
  on_server(&QuitHandshake::dialog_opened);  // "leave with unsaved notes?"
  let_grace_pass();
  EXPECT_EQ(quits_, 0);
  EXPECT_TRUE(pending());

  // The user said no: the page stays silent after the dialog closed.
  on_server(&QuitHandshake::dialog_closed);
  let_grace_pass();
  EXPECT_EQ(quits_, 0);
  EXPECT_FALSE(pending());

  // Asked again, the user says yes: the page becomes ready after the dialog.
  on_server(&QuitHandshake::request);
  on_server(&QuitHandshake::dialog_opened);
  on_server(&QuitHandshake::dialog_closed);
  on_server(&QuitHandshake::page_ready);
  EXPECT_EQ(quits_, 1);
}

TEST_F(QuitHandshakeTest, ADialogAlreadyOpenWhenQuitIsAskedAlsoHoldsTheTimer) {
  connect_page();
  on_server(&QuitHandshake::dialog_opened);  // a file dialog, say
  on_server(&QuitHandshake::request);
  let_grace_pass();
  EXPECT_EQ(quits_, 0);
  on_server(&QuitHandshake::dialog_closed);
  on_server(&QuitHandshake::page_ready);
  EXPECT_EQ(quits_, 1);
}

}  // namespace
}  // namespace vemra::test
