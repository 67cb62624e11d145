#include "app/shell/quit_handshake.h"

#include <utility>

namespace vemra::app {

QuitHandshake::QuitHandshake(EventHub& hub, std::function<void()> quit, std::chrono::milliseconds grace)
    : hub_(hub), quit_(std::move(quit)), grace_(grace) {}

QuitHandshake::~QuitHandshake() {
  if (timer_) g_source_remove(timer_);
}

void QuitHandshake::request() {
  if (finished_) return;
  if (pending() || hub_.page_count() == 0) return finish();
  hub_.emit("app:before-quit", nullptr);
  timer_ = g_timeout_add(static_cast<guint>(grace_.count()), [](gpointer self) -> gboolean {
    auto* q = static_cast<QuitHandshake*>(self);
    q->timer_ = 0;  // this source ends by returning REMOVE
    q->finish();
    return G_SOURCE_REMOVE;
  }, this);
}

void QuitHandshake::page_ready() {
  if (pending()) finish();
}

void QuitHandshake::finish() {
  if (timer_) {
    g_source_remove(timer_);
    timer_ = 0;
  }
  if (finished_) return;
  finished_ = true;
  quit_();
}

}  // namespace vemra::app
