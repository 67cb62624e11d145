// Delivers named events to every connected page.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include <glib.h>
#include <nlohmann/json.hpp>

typedef struct _SoupWebsocketConnection SoupWebsocketConnection;

namespace vemra::app {

// How much a page may leave unread before it is dropped. A page that reads keeps its backlog near
// zero: the socket buffers absorb bursts first, so only a stuck or far too slow reader gets here.
struct EventBacklogLimit {
  size_t bytes = size_t(4) << 20;
  size_t messages = 1024;
};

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
  // The page must run over a stream from counting_io_stream_new, which tells what it has not
  // sent yet; a page whose backlog would pass `limit` is closed (1013) and gets no more events.
  // Returns false, closing the page, when its stream cannot tell.
  bool attach(SoupWebsocketConnection* page, EventBacklogLimit limit = {});

  // Main context only.
  size_t page_count() const;
  // Main context only: the largest backlog of any open page, in bytes of message text.
  size_t largest_backlog_bytes() const;

  GMainContext* context() const;

  struct State;  // shared with events still on their way to the main context

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vemra::app
