#include "app/ipc/event_hub.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <vector>

#include <libsoup/soup.h>

#include "app/ipc/counting_io_stream.h"

namespace vemra::app {
namespace {

// One open page and what it has been handed but has not taken off the wire yet. Frames leave in
// the order they were handed over, so each one the stream sees written settles the oldest.
struct Page {
  SoupWebsocketConnection* connection;  // one reference
  const SentFrameCounter* sent;         // lives with the connection's stream
  EventBacklogLimit limit;
  uint64_t written_before = 0;  // data frames the stream had written when the page was attached
  uint64_t handed = 0;
  std::deque<size_t> unsent{};  // text sizes, oldest first
  size_t unsent_bytes = 0;

  void settle() {
    uint64_t written = sent->data_frames() - written_before;
    uint64_t waiting = handed > written ? handed - written : 0;
    while (unsent.size() > waiting) {
      unsent_bytes -= unsent.front();
      unsent.pop_front();
    }
  }

  // The first message always fits, however large: the bound is on what piles up behind it.
  bool would_overflow(size_t size) const {
    if (unsent.empty()) return false;
    return unsent_bytes + size > limit.bytes || unsent.size() + 1 > limit.messages;
  }
};

}  // namespace

struct EventHub::State {
  GMainContext* context = nullptr;
  std::vector<Page> pages;
  std::vector<SoupWebsocketConnection*> closing;  // dropped pages until they close; one reference each

  ~State() {
    for (auto& page : pages) release(page.connection);
    for (auto* page : closing) release(page);
    g_main_context_unref(context);
  }

  void release(SoupWebsocketConnection* page) {
    g_signal_handlers_disconnect_by_data(page, this);
    g_object_unref(page);
  }

  void send(const std::string& text) {
    for (size_t i = 0; i < pages.size();) {
      Page& page = pages[i];
      if (soup_websocket_connection_get_state(page.connection) != SOUP_WEBSOCKET_STATE_OPEN) {
        ++i;
        continue;
      }
      page.settle();
      if (page.would_overflow(text.size())) {
        drop(i);
        continue;
      }
      soup_websocket_connection_send_text(page.connection, text.c_str());
      page.unsent.push_back(text.size());
      page.unsent_bytes += text.size();
      ++page.handed;
      ++i;
    }
  }

  // The page stops getting events at once. The close frame waits behind what it has not read;
  // if it never reads that, the connection is cut after libsoup's close timeout.
  void drop(size_t index) {
    Page page = pages[index];
    pages.erase(pages.begin() + static_cast<std::ptrdiff_t>(index));
    std::fprintf(stderr, "[ipc] events page dropped: it left %zu events (%zu bytes) unread\n", page.unsent.size(),
                 page.unsent_bytes);
    closing.push_back(page.connection);
    soup_websocket_connection_close(page.connection, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, "events not read");
  }

  static void on_closed(SoupWebsocketConnection* connection, gpointer data) {
    auto* self = static_cast<State*>(data);
    auto open = std::find_if(self->pages.begin(), self->pages.end(),
                             [&](const Page& p) { return p.connection == connection; });
    if (open != self->pages.end()) {
      self->pages.erase(open);
    } else {
      auto dropped = std::find(self->closing.begin(), self->closing.end(), connection);
      if (dropped == self->closing.end()) return;
      self->closing.erase(dropped);
    }
    self->release(connection);
  }
};

namespace {

// An event on its way to the main context; it is dropped if the hub is gone by then.
struct PendingEvent {
  std::weak_ptr<EventHub::State> state;
  std::string text;
};

}  // namespace

EventHub::EventHub(GMainContext* context) : state_(std::make_shared<State>()) {
  state_->context = context ? g_main_context_ref(context) : g_main_context_ref_thread_default();
}

EventHub::~EventHub() = default;

GMainContext* EventHub::context() const { return state_->context; }

void EventHub::emit(const std::string& name, const nlohmann::ordered_json& payload) {
  nlohmann::ordered_json message = {{"event", name}, {"payload", payload}};
  std::string text = message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  if (g_main_context_is_owner(state_->context)) {
    state_->send(text);
    return;
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* event = static_cast<PendingEvent*>(data);
        if (auto state = event->state.lock()) state->send(event->text);
        return G_SOURCE_REMOVE;
      },
      new PendingEvent{state_, std::move(text)}, [](gpointer data) { delete static_cast<PendingEvent*>(data); });
  g_source_attach(source, state_->context);
  g_source_unref(source);
}

bool EventHub::attach(SoupWebsocketConnection* page, EventBacklogLimit limit) {
  if (soup_websocket_connection_get_state(page) != SOUP_WEBSOCKET_STATE_OPEN) return false;
  const SentFrameCounter* sent = sent_frame_counter(soup_websocket_connection_get_io_stream(page));
  if (!sent) {
    soup_websocket_connection_close(page, SOUP_WEBSOCKET_CLOSE_SERVER_ERROR, "events unavailable");
    return false;
  }
  Page added{static_cast<SoupWebsocketConnection*>(g_object_ref(page)), sent, limit};
  added.written_before = sent->data_frames();
  state_->pages.push_back(std::move(added));
  g_signal_connect(page, "closed", G_CALLBACK(State::on_closed), state_.get());
  return true;
}

size_t EventHub::page_count() const { return state_->pages.size(); }

size_t EventHub::largest_backlog_bytes() const {
  size_t largest = 0;
  for (Page& page : state_->pages) {
    page.settle();
    largest = std::max(largest, page.unsent_bytes);
  }
  return largest;
}

}  // namespace vemra::app
