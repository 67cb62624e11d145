// Delivers named events to every connected page.
#pragma once
#include <memory>
#include <string>

#include <glib.h>
#include <nlohmann/json.hpp>

typedef struct _SoupWebsocketConnection SoupWebsocketConnection;

namespace vemra::app {

class EventHub {
 public:
  // Pages are served on `context` (the caller's thread-default context when null).
  explicit EventHub(GMainContext* context = nullptr);
  ~EventHub();
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // Callable from any thread. The message {"event": name, "payload": payload} reaches every page
  // open when the main context handles it; a page that is gone is skipped.
  void emit(const std::string& name, const nlohmann::ordered_json& payload);

  // Main context only: from now on the page receives events. The hub keeps it until it closes.
  void attach(SoupWebsocketConnection* page);

  // Main context only.
  size_t page_count() const;

  GMainContext* context() const;

  struct State;  // shared with events still on their way to the main context

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vemra::app
