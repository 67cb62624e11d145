// Quitting asks the pages first: "app:before-quit" goes out, and the loop ends when a page answers
// app_quit_ready (its note saves are flushed) or after a grace period, whichever comes first.
// A page may ask the user first (unsaved notes) in a native dialog: the grace period waits for that
// dialog, and a page that is not ready soon after the user answered has been told to stay.
#pragma once
#include <chrono>
#include <functional>

#include <glib.h>

#include "app/ipc/event_hub.h"

namespace vemra::app {

class QuitHandshake {
 public:
  // `quit` ends the program's loop; it runs at most once, on the hub's main context.
  QuitHandshake(EventHub& hub, std::function<void()> quit,
                std::chrono::milliseconds grace = std::chrono::milliseconds(1000));
  ~QuitHandshake();
  QuitHandshake(const QuitHandshake&) = delete;
  QuitHandshake& operator=(const QuitHandshake&) = delete;

  // Main context. A second request while one is pending quits at once (the user insists).
  void request();
  // Main context: a page is ready. Outside a pending request it does nothing.
  void page_ready();
  // Main context: a native dialog opened or closed on a page's behalf.
  void dialog_opened();
  void dialog_closed();

  bool pending() const { return state_ == State::Waiting || state_ == State::Asking; }
  bool finished() const { return state_ == State::Finished; }

 private:
  enum class State { Idle, Waiting, Asking, Finished };
  void start_timer();
  void stop_timer();
  void on_timer();
  void finish();
  EventHub& hub_;
  std::function<void()> quit_;
  std::chrono::milliseconds grace_;
  State state_ = State::Idle;
  bool asked_user_ = false;  // a dialog came and went while waiting
  int open_dialogs_ = 0;
  GSource* timer_ = nullptr;  // on the hub's main context
};

}  // namespace vemra::app
