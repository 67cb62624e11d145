#include "app/ipc/event_hub.h"

#include <algorithm>
#include <vector>

#include <libsoup/soup.h>

namespace vemra::app {

struct EventHub::State {
  GMainContext* context = nullptr;
  std::vector<SoupWebsocketConnection*> pages;  // one reference each

  ~State() {
    for (auto* page : pages) {
      g_signal_handlers_disconnect_by_data(page, this);
      g_object_unref(page);
    }
    g_main_context_unref(context);
  }

  void send(const std::string& text) {
    for (auto* page : pages)
      if (soup_websocket_connection_get_state(page) == SOUP_WEBSOCKET_STATE_OPEN)
        soup_websocket_connection_send_text(page, text.c_str());
  }

  static void on_closed(SoupWebsocketConnection* page, gpointer data) {
    auto* self = static_cast<State*>(data);
    auto it = std::find(self->pages.begin(), self->pages.end(), page);
    if (it == self->pages.end()) return;
    self->pages.erase(it);
    g_signal_handlers_disconnect_by_data(page, self);
    g_object_unref(page);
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

void EventHub::attach(SoupWebsocketConnection* page) {
  if (soup_websocket_connection_get_state(page) != SOUP_WEBSOCKET_STATE_OPEN) return;
  state_->pages.push_back(static_cast<SoupWebsocketConnection*>(g_object_ref(page)));
  g_signal_connect(page, "closed", G_CALLBACK(State::on_closed), state_.get());
}

size_t EventHub::page_count() const { return state_->pages.size(); }

}  // namespace vemra::app
