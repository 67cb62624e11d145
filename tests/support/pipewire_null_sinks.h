// Null sinks created on the test session's PipeWire server for as long as the object lives
// (their own connection and thread loop; the server removes them when it closes).
#pragma once
#include <pipewire/pipewire.h>

#include <string>
#include <vector>

namespace vemra::test {

class PipeWireNullSinks {
 public:
  // `count` sinks named "{prefix}-{i}" with `channels` channels. ok() tells whether the server
  // answered and every sink exists.
  PipeWireNullSinks(const std::string& prefix, int count, int channels = 2) {
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("vemra-test-sinks", nullptr);
    if (!loop_) return;
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (!context_ || pw_thread_loop_start(loop_) < 0) return;
    pw_thread_loop_lock(loop_);
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_) {
      for (int i = 0; i < count; ++i) {
        const std::string name = prefix + "-" + std::to_string(i);
        pw_properties* props = pw_properties_new(
            "factory.name", "support.null-audio-sink", PW_KEY_MEDIA_CLASS, "Audio/Sink", PW_KEY_NODE_NAME,
            name.c_str(), PW_KEY_NODE_DESCRIPTION, name.c_str(), nullptr);
        pw_properties_setf(props, "audio.channels", "%d", channels);
        auto* proxy = static_cast<pw_proxy*>(pw_core_create_object(core_, "adapter", PW_TYPE_INTERFACE_Node,
                                                                    PW_VERSION_NODE, &props->dict, 0));
        pw_properties_free(props);
        if (proxy) proxies_.push_back(proxy);
        names_.push_back(name);
      }
      // One round trip: the server has created them when it answers.
      static const pw_core_events kCore = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.done = [](void* data, uint32_t id, int seq) {
          auto* self = static_cast<PipeWireNullSinks*>(data);
          if (id == PW_ID_CORE && seq == self->seq_) {
            self->synced_ = true;
            pw_thread_loop_signal(self->loop_, false);
          }
        };
        return e;
      }();
      pw_core_add_listener(core_, &hook_, &kCore, this);
      seq_ = pw_core_sync(core_, PW_ID_CORE, 0);
      while (!synced_)
        if (pw_thread_loop_timed_wait(loop_, 5) != 0) break;
    }
    pw_thread_loop_unlock(loop_);
  }
  ~PipeWireNullSinks() {
    if (loop_) pw_thread_loop_stop(loop_);
    for (pw_proxy* p : proxies_) pw_proxy_destroy(p);
    if (core_) {
      spa_hook_remove(&hook_);
      pw_core_disconnect(core_);
    }
    if (context_) pw_context_destroy(context_);
    if (loop_) pw_thread_loop_destroy(loop_);
  }
  PipeWireNullSinks(const PipeWireNullSinks&) = delete;
  PipeWireNullSinks& operator=(const PipeWireNullSinks&) = delete;

  bool ok() const { return synced_ && proxies_.size() == names_.size(); }
  const std::vector<std::string>& names() const { return names_; }

 private:
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  spa_hook hook_{};
  int seq_ = -1;
  bool synced_ = false;
  std::vector<pw_proxy*> proxies_;
  std::vector<std::string> names_;
};

}  // namespace vemra::test
