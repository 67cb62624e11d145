#include "app/shell/quit_handshake.h"

#include <utility>

namespace vemra::app {

QuitHandshake::QuitHandshake(EventHub& hub, std::function<void()> quit, std::chrono::milliseconds grace)
    : hub_(hub), quit_(std::move(quit)), grace_(grace) {}

QuitHandshake::~QuitHandshake() { stop_timer(); }

void QuitHandshake::request() {
  if (state_ == State::Finished) return;
  if (pending() || hub_.page_count() == 0) return finish();
  state_ = open_dialogs_ > 0 ? State::Asking : State::Waiting;
  asked_user_ = false;
  hub_.emit("app:before-quit", nullptr);
  if (state_ == State::Waiting) start_timer();
}

void QuitHandshake::page_ready() {
  if (pending()) finish();
}

void QuitHandshake::dialog_opened() {
  ++open_dialogs_;
  if (state_ != State::Waiting) return;
  // The user is being asked: no time limit on an answer.
  stop_timer();
  state_ = State::Asking;
}

void QuitHandshake::dialog_closed() {
  if (open_dialogs_ > 0) --open_dialogs_;
  if (state_ != State::Asking || open_dialogs_ > 0) return;
  state_ = State::Waiting;
  asked_user_ = true;
  start_timer();
}

void QuitHandshake::start_timer() {
  stop_timer();
  timer_ = g_timeout_source_new(static_cast<guint>(grace_.count()));
  g_source_set_callback(timer_, [](gpointer self) -> gboolean {
    auto* q = static_cast<QuitHandshake*>(self);
    q->stop_timer();
    q->on_timer();
    return G_SOURCE_REMOVE;
  }, this, nullptr);
  g_source_attach(timer_, hub_.context());
}

void QuitHandshake::stop_timer() {
  if (!timer_) return;
  g_source_destroy(timer_);
  g_source_unref(timer_);
  timer_ = nullptr;
}

void QuitHandshake::on_timer() {
  if (state_ != State::Waiting) return;
  if (asked_user_) {
    state_ = State::Idle;  // the user chose to stay
    return;
  }
  finish();
}

void QuitHandshake::finish() {
  stop_timer();
  if (state_ == State::Finished) return;
  state_ = State::Finished;
  quit_();
}

}  // namespace vemra::app
