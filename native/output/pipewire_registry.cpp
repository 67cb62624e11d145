#include "native/output/pipewire_registry.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/utils/result.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "native/output/backends.h"
#include "native/output/pipewire_common.h"

namespace vemra::output {

bool contains_nocase(std::string text, const char* needle) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.find(needle) != std::string::npos;
}

void ensure_pipewire_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

namespace {

constexpr int kQueryTimeoutSeconds = 2;
constexpr int kMaxRoundTrips = 4;

std::string prop(const spa_dict* props, const char* key) {
  const char* v = props ? spa_dict_lookup(props, key) : nullptr;
  return v ? v : "";
}

// The default sink metadata value is a JSON object {"name": "<node.name>"}.
std::string name_from_metadata_value(const char* value) {
  if (!value) return "";
  auto j = nlohmann::json::parse(value, nullptr, false);
  if (j.is_object() && j.contains("name") && j["name"].is_string()) return j["name"].get<std::string>();
  return "";
}

uint32_t id_from(const std::string& text) {
  return text.empty() ? SPA_ID_INVALID : uint32_t(std::strtoul(text.c_str(), nullptr, 10));
}

// One connection to the server for the whole process, on its own thread loop. Registry events
// keep the sinks (their channels and rate from the bound nodes' info), devices, input ports and
// the default sink up to date, and note changes in the log. A query costs one or two round
// trips on this connection instead of a new connection: what it returns is what the server
// had when it began. Lives for the rest of the process: its thread may still run at exit.
class SinkRegistry {
 public:
  static SinkRegistry& instance() {
    static SinkRegistry* registry = new SinkRegistry();
    return *registry;
  }

  SinkSnapshot snapshot() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!connect_locked()) return {};
    pw_thread_loop_lock(loop_);
    SinkSnapshot out;
    if (round_trip_locked()) {
      out.reachable = true;
      out.default_sink = default_sink_;
      for (auto& [id, node] : nodes_) {
        SinkInfo info = node->info;
        int ports = 0;
        for (const auto& [port, owner] : input_ports_) ports += owner == id ? 1 : 0;
        if (info.channels <= 0) info.channels = ports;
        if (info.rate <= 0) info.rate = 48000;  // the graph's rate unless the node says otherwise
        Device dev;
        if (auto it = devices_.find(node->device_id); it != devices_.end()) dev = it->second;
        info.transport = transport_from_properties(dev.api, dev.bus, dev.form_factor, info.node_name,
                                                   info.description);
        if (!info.node_name.empty()) out.sinks.push_back(std::move(info));
      }
    }
    pw_thread_loop_unlock(loop_);
    return out;
  }

  void watch(const std::string& node_name) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!connect_locked()) return;
    pw_thread_loop_lock(loop_);
    if (node_name != watched_name_) {
      drop_watched_locked();
      watched_name_ = node_name;
      for (auto& [id, node] : nodes_)
        if (node->info.node_name == node_name) watched_id_ = id;
    }
    pw_thread_loop_unlock(loop_);
  }

  void unwatch() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!loop_) return;
    pw_thread_loop_lock(loop_);
    drop_watched_locked();
    watched_name_.clear();
    pw_thread_loop_unlock(loop_);
  }

 private:
  struct Node {
    SinkRegistry* owner = nullptr;
    uint32_t id = 0;
    SinkInfo info;
    uint32_t device_id = SPA_ID_INVALID;
    pw_proxy* proxy = nullptr;
    spa_hook hook{};
    std::string rate_text;  // for noting rate changes of the watched device
  };
  struct Device {
    std::string api, bus, form_factor;
  };

  // With mutex_ held: the thread loop runs and a connection is up (a broken one is replaced).
  bool connect_locked() {
    if (!loop_) {
      ensure_pipewire_initialised();
      loop_ = pw_thread_loop_new("vemra-devices", nullptr);
      if (!loop_) return false;
      context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
      if (!context_ || pw_thread_loop_start(loop_) < 0) {
        if (context_) pw_context_destroy(context_);
        pw_thread_loop_destroy(loop_);
        context_ = nullptr;
        loop_ = nullptr;
        return false;
      }
    }
    pw_thread_loop_lock(loop_);
    if (core_ && broken_) disconnect_locked();
    if (!core_) {
      core_ = pw_context_connect(context_, nullptr, 0);
      if (core_) {
        static const pw_core_events kCore = [] {
          pw_core_events e{};
          e.version = PW_VERSION_CORE_EVENTS;
          e.done = &SinkRegistry::on_done;
          e.error = &SinkRegistry::on_error;
          return e;
        }();
        static const pw_registry_events kRegistry = [] {
          pw_registry_events e{};
          e.version = PW_VERSION_REGISTRY_EVENTS;
          e.global = &SinkRegistry::on_global;
          e.global_remove = &SinkRegistry::on_global_remove;
          return e;
        }();
        broken_ = false;
        initial_done_ = false;
        pw_core_add_listener(core_, &core_hook_, &kCore, this);
        registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener(registry_, &registry_hook_, &kRegistry, this);
      }
    }
    const bool up = core_ != nullptr;
    pw_thread_loop_unlock(loop_);
    return up;
  }

  // Loop lock held. Syncs until no node bound meanwhile still owes its info. False when the
  // server does not answer in time or the connection broke.
  bool round_trip_locked() {
    timespec deadline{};
    pw_thread_loop_get_time(loop_, &deadline, int64_t(kQueryTimeoutSeconds) * SPA_NSEC_PER_SEC);
    for (int round = 0; round < kMaxRoundTrips; ++round) {
      const uint64_t binds_before = binds_;
      const int seq = pw_core_sync(core_, PW_ID_CORE, 0);
      done_seq_ = -1;
      while (done_seq_ != seq && !broken_) {
        if (pw_thread_loop_timed_wait_full(loop_, &deadline) != 0) break;
      }
      if (broken_ || done_seq_ != seq) {
        broken_ = true;  // a fresh connection next time
        return false;
      }
      initial_done_ = true;
      if (binds_ == binds_before) return true;
    }
    return true;
  }

  // Loop lock held.
  void disconnect_locked() {
    drop_watched_locked();
    for (auto& [id, node] : nodes_) release_node(*node);
    nodes_.clear();
    devices_.clear();
    input_ports_.clear();
    if (metadata_) {
      spa_hook_remove(&metadata_hook_);
      pw_proxy_destroy(metadata_);
      metadata_ = nullptr;
    }
    if (registry_) {
      spa_hook_remove(&registry_hook_);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
      registry_ = nullptr;
    }
    spa_hook_remove(&core_hook_);
    pw_core_disconnect(core_);
    core_ = nullptr;
    default_sink_.clear();
  }

  static void release_node(Node& node) {
    if (!node.proxy) return;
    spa_hook_remove(&node.hook);
    pw_proxy_destroy(node.proxy);
    node.proxy = nullptr;
  }

  // ---- events, on the loop thread with the loop lock held

  static void on_done(void* data, uint32_t id, int seq) {
    auto* self = static_cast<SinkRegistry*>(data);
    if (id != PW_ID_CORE) return;
    self->done_seq_ = seq;
    pw_thread_loop_signal(self->loop_, false);
  }

  static void on_error(void* data, uint32_t id, int, int res, const char*) {
    auto* self = static_cast<SinkRegistry*>(data);
    if (id == PW_ID_CORE && res == -EPIPE) {
      self->broken_ = true;
      pw_thread_loop_signal(self->loop_, false);
    }
  }

  static void on_global(void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
    auto* self = static_cast<SinkRegistry*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
      if (prop(props, PW_KEY_MEDIA_CLASS) != "Audio/Sink") return;
      self->add_sink(id, props);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Device) == 0) {
      self->devices_[id] = Device{prop(props, PW_KEY_DEVICE_API), prop(props, PW_KEY_DEVICE_BUS),
                                  prop(props, PW_KEY_DEVICE_FORM_FACTOR)};
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
      if (prop(props, PW_KEY_PORT_DIRECTION) == "in") self->input_ports_[id] = id_from(prop(props, PW_KEY_NODE_ID));
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0) {
      if (prop(props, PW_KEY_METADATA_NAME) == "default" && !self->metadata_) self->bind_metadata(id);
    }
  }

  void add_sink(uint32_t id, const spa_dict* props) {
    auto node = std::make_unique<Node>();
    node->owner = this;
    node->id = id;
    node->info.node_name = prop(props, PW_KEY_NODE_NAME);
    node->info.description = prop(props, PW_KEY_NODE_DESCRIPTION);
    if (node->info.description.empty()) node->info.description = prop(props, PW_KEY_NODE_NICK);
    node->device_id = id_from(prop(props, PW_KEY_DEVICE_ID));
    // Channels and rate are not in the global's properties: the bound node's info has them.
    static const pw_node_events kNode = [] {
      pw_node_events e{};
      e.version = PW_VERSION_NODE_EVENTS;
      e.info = &SinkRegistry::on_node_info;
      return e;
    }();
    node->proxy = static_cast<pw_proxy*>(pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (node->proxy) {
      pw_proxy_add_object_listener(node->proxy, &node->hook, &kNode, node.get());
      ++binds_;
    }
    if (initial_done_) log_line("[atmos2] device list changed: output '%s' added", node->info.node_name.c_str());
    if (!watched_name_.empty() && node->info.node_name == watched_name_ && watched_id_ == SPA_ID_INVALID)
      watched_id_ = id;
    if (auto old = nodes_.find(id); old != nodes_.end()) release_node(*old->second);
    nodes_[id] = std::move(node);
  }

  void bind_metadata(uint32_t id) {
    static const pw_metadata_events kMeta = [] {
      pw_metadata_events e{};
      e.version = PW_VERSION_METADATA_EVENTS;
      e.property = &SinkRegistry::on_property;
      return e;
    }();
    metadata_ = static_cast<pw_proxy*>(pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
    if (!metadata_) return;
    pw_proxy_add_object_listener(metadata_, &metadata_hook_, &kMeta, this);
    metadata_id_ = id;
    ++binds_;
  }

  static void on_global_remove(void* data, uint32_t id) {
    auto* self = static_cast<SinkRegistry*>(data);
    self->devices_.erase(id);
    self->input_ports_.erase(id);
    if (id == self->metadata_id_ && self->metadata_) {
      spa_hook_remove(&self->metadata_hook_);
      pw_proxy_destroy(self->metadata_);
      self->metadata_ = nullptr;
      self->metadata_id_ = SPA_ID_INVALID;
      self->default_sink_.clear();
    }
    auto it = self->nodes_.find(id);
    if (it == self->nodes_.end()) return;
    const std::string name = it->second->info.node_name;
    log_line("[atmos2] device list changed: output '%s' removed", name.c_str());
    if (id == self->watched_id_) {
      log_line("[atmos2] watched device '%s' is no longer alive", name.c_str());
      self->watched_id_ = SPA_ID_INVALID;
    }
    release_node(*it->second);
    self->nodes_.erase(it);
  }

  static void on_node_info(void* data, const pw_node_info* info) {
    auto* node = static_cast<Node*>(data);
    SinkRegistry* self = node->owner;
    const std::string channels = prop(info->props, "audio.channels");
    const std::string rate = prop(info->props, "audio.rate");
    if (!channels.empty()) node->info.channels = std::atoi(channels.c_str());
    if (!rate.empty()) node->info.rate = std::atof(rate.c_str());
    if (node->id != self->watched_id_) {
      if (!rate.empty()) node->rate_text = rate;
      return;
    }
    if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) && !rate.empty() && rate != node->rate_text) {
      if (!node->rate_text.empty())
        log_line("[atmos2] device '%s' nominal rate changed: %s", self->watched_name_.c_str(), rate.c_str());
      node->rate_text = rate;
    }
    if (info->change_mask & PW_NODE_CHANGE_MASK_STATE)
      log_line("[atmos2] device '%s' state: %s", self->watched_name_.c_str(), pw_node_state_as_string(info->state));
  }

  static int on_property(void* data, uint32_t, const char* key, const char*, const char* value) {
    auto* self = static_cast<SinkRegistry*>(data);
    if (key && std::strcmp(key, "default.audio.sink") == 0) {
      const std::string name = name_from_metadata_value(value);
      if (name != self->default_sink_ && !self->default_sink_.empty())
        log_line("[atmos2] default output device changed: '%s'", name.c_str());
      self->default_sink_ = name;
    } else if (!key) {
      self->default_sink_.clear();  // all properties removed
    }
    return 0;
  }

  void drop_watched_locked() { watched_id_ = SPA_ID_INVALID; }

  std::mutex mutex_;  // queries and watch changes, one at a time
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_registry* registry_ = nullptr;
  spa_hook core_hook_{}, registry_hook_{}, metadata_hook_{};
  pw_proxy* metadata_ = nullptr;
  uint32_t metadata_id_ = SPA_ID_INVALID;

  // Loop lock.
  bool broken_ = false;
  bool initial_done_ = false;
  int done_seq_ = -1;
  uint64_t binds_ = 0;
  std::map<uint32_t, std::unique_ptr<Node>> nodes_;
  std::map<uint32_t, Device> devices_;
  std::map<uint32_t, uint32_t> input_ports_;  // port id -> node id
  std::string default_sink_;
  std::string watched_name_;
  uint32_t watched_id_ = SPA_ID_INVALID;
};

}  // namespace

SinkSnapshot query_pipewire_sinks() { return SinkRegistry::instance().snapshot(); }

std::string transport_from_properties(const std::string& device_api, const std::string& device_bus,
                                      const std::string& form_factor, const std::string& node_name,
                                      const std::string& description) {
  if (device_api == "bluez5" || device_bus == "bluetooth" || node_name.rfind("bluez_", 0) == 0)
    return "bluetooth";
  if (node_name.rfind("raop_sink", 0) == 0) return "airplay";
  if (device_bus == "usb" || node_name.find(".usb-") != std::string::npos) return "usb";
  if (contains_nocase(node_name, "hdmi") || contains_nocase(description, "hdmi") ||
      contains_nocase(node_name, "displayport"))
    return "hdmi";
  if (form_factor == "internal" || device_bus == "pci" || node_name.find(".pci-") != std::string::npos)
    return "builtin";
  return "other";
}

void watch_devices(const std::string& node_name) { SinkRegistry::instance().watch(node_name); }
void unwatch_device() { SinkRegistry::instance().unwatch(); }

}  // namespace vemra::output
