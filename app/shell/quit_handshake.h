// Quitting asks the pages first: "app:before-quit" goes out, and the loop ends when a page answers
// app_quit_ready (its note saves are flushed) or after a grace period, whichever comes first.
#pragma once
#include <chrono>
#include <functional>

#include <glib.h>

#include "app/ipc/event_hub.h"

namespace vemra::app {

class QuitHandshake {
 public:
  // `quit` ends the program's loop; it runs at most once, on the main context.
  QuitHandshake(EventHub& hub, std::function<void()> quit,
                std::chrono::milliseconds grace = std::chrono::milliseconds(1000));
  ~QuitHandshake();
  QuitHandshake(const QuitHandshake&) = delete;
  QuitHandshake& operator=(const QuitHandshake&) = delete;

  // Main context. A second request while one is pending quits at once (the user insists).
  void request();
  // Main context: a page is ready. Outside a pending request it does nothing.
  void page_ready();

  bool pending() const { return timer_ != 0; }
  bool finished() const { return finished_; }

 private:
  void finish();
  EventHub& hub_;
  std::function<void()> quit_;
  std::chrono::milliseconds grace_;
  guint timer_ = 0;
  bool finished_ = false;
};

}  // namespace vemra::app
