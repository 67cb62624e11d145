#include "native/output/pipewire_registry.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/utils/result.h>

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

void ensure_pipewire_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

namespace {

std::string prop(const spa_dict* props, const char* key) {
  const char* v = props ? spa_dict_lookup(props, key) : nullptr;
  return v ? v : "";
}

bool contains_nocase(std::string text, const char* needle) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.find(needle) != std::string::npos;
}

// The default sink metadata value is a JSON object {"name": "<node.name>"}.
std::string name_from_metadata_value(const char* value) {
  if (!value) return "";
  auto j = nlohmann::json::parse(value, nullptr, false);
  if (j.is_object() && j.contains("name") && j["name"].is_string()) return j["name"].get<std::string>();
  return "";
}

// One query: a main loop run on the caller's thread until the second round trip (globals,
// then the bound nodes' info and metadata properties) or a time-out.
class SinkQuery {
 public:
  SinkSnapshot run() {
    ensure_pipewire_initialised();
    loop_ = pw_main_loop_new(nullptr);
    if (!loop_) return {};
    context_ = pw_context_new(pw_main_loop_get_loop(loop_), nullptr, 0);
    if (context_) core_ = pw_context_connect(context_, nullptr, 0);
    if (core_) {
      snapshot_.reachable = true;
      static const pw_core_events kCore = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.done = &SinkQuery::on_done;
        e.error = &SinkQuery::on_error;
        return e;
      }();
      static const pw_registry_events kRegistry = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = &SinkQuery::on_global;
        return e;
      }();
      pw_core_add_listener(core_, &core_hook_, &kCore, this);
      registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
      pw_registry_add_listener(registry_, &registry_hook_, &kRegistry, this);
      sync_ = pw_core_sync(core_, PW_ID_CORE, 0);
      timer_ = pw_loop_add_timer(pw_main_loop_get_loop(loop_), &SinkQuery::on_timeout, this);
      timespec timeout{2, 0};
      pw_loop_update_timer(pw_main_loop_get_loop(loop_), timer_, &timeout, nullptr, false);
      pw_main_loop_run(loop_);
      collect();
    }
    teardown();
    return snapshot_;
  }

 private:
  struct Node {
    uint32_t id = 0;
    SinkInfo info;
    uint32_t device_id = SPA_ID_INVALID;
    int ports = 0;
    pw_proxy* proxy = nullptr;
    spa_hook hook{};
    SinkQuery* owner = nullptr;
  };
  struct Device {
    std::string api, bus, form_factor;
  };

  static void on_global(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                        const spa_dict* props) {
    auto* self = static_cast<SinkQuery*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
      if (prop(props, PW_KEY_MEDIA_CLASS) != "Audio/Sink") return;
      auto node = std::make_unique<Node>();
      node->id = id;
      node->owner = self;
      node->info.node_name = prop(props, PW_KEY_NODE_NAME);
      node->info.description = prop(props, PW_KEY_NODE_DESCRIPTION);
      if (node->info.description.empty()) node->info.description = prop(props, PW_KEY_NODE_NICK);
      const std::string dev = prop(props, PW_KEY_DEVICE_ID);
      if (!dev.empty()) node->device_id = uint32_t(std::strtoul(dev.c_str(), nullptr, 10));
      self->nodes_[id] = std::move(node);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Device) == 0) {
      self->devices_[id] = Device{prop(props, PW_KEY_DEVICE_API), prop(props, PW_KEY_DEVICE_BUS),
                                  prop(props, PW_KEY_DEVICE_FORM_FACTOR)};
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
      if (prop(props, PW_KEY_PORT_DIRECTION) == "in")
        self->port_nodes_.push_back(uint32_t(std::strtoul(prop(props, PW_KEY_NODE_ID).c_str(), nullptr, 10)));
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0) {
      if (prop(props, PW_KEY_METADATA_NAME) == "default" && !self->metadata_)
        self->metadata_id_ = id;
    }
  }

  static void on_node_info(void* data, const pw_node_info* info) {
    auto* node = static_cast<Node*>(data);
    const std::string channels = prop(info->props, "audio.channels");
    const std::string rate = prop(info->props, "audio.rate");
    if (!channels.empty()) node->info.channels = std::atoi(channels.c_str());
    if (!rate.empty()) node->info.rate = std::atof(rate.c_str());
  }

  static int on_property(void* data, uint32_t, const char* key, const char*, const char* value) {
    auto* self = static_cast<SinkQuery*>(data);
    if (key && std::strcmp(key, "default.audio.sink") == 0)
      self->snapshot_.default_sink = name_from_metadata_value(value);
    return 0;
  }

  static void on_done(void* data, uint32_t id, int seq) {
    auto* self = static_cast<SinkQuery*>(data);
    if (id != PW_ID_CORE || seq != self->sync_) return;
    if (self->round_++ == 0) {
      self->bind_all();
      self->sync_ = pw_core_sync(self->core_, PW_ID_CORE, self->sync_);
    } else {
      pw_main_loop_quit(self->loop_);
    }
  }

  static void on_error(void* data, uint32_t id, int, int res, const char* message) {
    auto* self = static_cast<SinkQuery*>(data);
    if (id == PW_ID_CORE && res == -EPIPE) pw_main_loop_quit(self->loop_);
  }

  static void on_timeout(void* data, uint64_t) { pw_main_loop_quit(static_cast<SinkQuery*>(data)->loop_); }

  void bind_all() {
    static const pw_node_events kNode = [] {
      pw_node_events e{};
      e.version = PW_VERSION_NODE_EVENTS;
      e.info = &SinkQuery::on_node_info;
      return e;
    }();
    for (auto& [id, node] : nodes_) {
      node->proxy = static_cast<pw_proxy*>(
          pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
      if (node->proxy)
        pw_proxy_add_object_listener(node->proxy, &node->hook, &kNode, node.get());
    }
    if (metadata_id_ != SPA_ID_INVALID) {
      static const pw_metadata_events kMeta = [] {
        pw_metadata_events e{};
        e.version = PW_VERSION_METADATA_EVENTS;
        e.property = &SinkQuery::on_property;
        return e;
      }();
      metadata_ = static_cast<pw_proxy*>(
          pw_registry_bind(registry_, metadata_id_, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
      if (metadata_) pw_proxy_add_object_listener(metadata_, &metadata_hook_, &kMeta, this);
    }
  }

  void collect() {
    for (auto& [id, node] : nodes_) {
      for (uint32_t owner : port_nodes_) node->ports += owner == id ? 1 : 0;
      SinkInfo info = node->info;
      if (info.channels <= 0) info.channels = node->ports;
      if (info.rate <= 0) info.rate = 48000;  // the graph's rate unless the node says otherwise
      Device dev;
      if (auto it = devices_.find(node->device_id); it != devices_.end()) dev = it->second;
      info.transport = transport_from_properties(dev.api, dev.bus, dev.form_factor, info.node_name,
                                                 info.description);
      if (!info.node_name.empty()) snapshot_.sinks.push_back(std::move(info));
    }
  }

  void teardown() {
    for (auto& [id, node] : nodes_) {
      if (node->proxy) {
        spa_hook_remove(&node->hook);
        pw_proxy_destroy(node->proxy);
      }
    }
    nodes_.clear();
    if (metadata_) {
      spa_hook_remove(&metadata_hook_);
      pw_proxy_destroy(metadata_);
    }
    if (registry_) {
      spa_hook_remove(&registry_hook_);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    }
    if (core_) {
      spa_hook_remove(&core_hook_);
      pw_core_disconnect(core_);
    }
    if (timer_) pw_loop_destroy_source(pw_main_loop_get_loop(loop_), timer_);
    if (context_) pw_context_destroy(context_);
    if (loop_) pw_main_loop_destroy(loop_);
  }

  pw_main_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_registry* registry_ = nullptr;
  spa_source* timer_ = nullptr;
  spa_hook core_hook_{}, registry_hook_{}, metadata_hook_{};
  int sync_ = 0;
  int round_ = 0;
  std::map<uint32_t, std::unique_ptr<Node>> nodes_;
  std::map<uint32_t, Device> devices_;
  std::vector<uint32_t> port_nodes_;
  uint32_t metadata_id_ = SPA_ID_INVALID;
  pw_proxy* metadata_ = nullptr;
  SinkSnapshot snapshot_;
};

}  // namespace

SinkSnapshot query_pipewire_sinks() {
  SinkQuery query;
  return query.run();
}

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

// ---- change watcher -------------------------------------------------------------------------

namespace {

// Lives for the rest of the process once started: a thread loop whose registry listener
// notes sink changes, plus the node proxy of the watched device.
class DeviceWatcher {
 public:
  static DeviceWatcher& instance() {
    static DeviceWatcher* watcher = new DeviceWatcher();  // never destroyed: its thread may run at exit
    return *watcher;
  }

  void watch(const std::string& node_name) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!start_locked()) return;
    pw_thread_loop_lock(loop_);
    if (node_name != watched_name_) {
      drop_device_locked();
      watched_name_ = node_name;
      auto it = std::find_if(sinks_.begin(), sinks_.end(), [&](auto& s) { return s.second == node_name; });
      if (it != sinks_.end()) bind_device_locked(it->first);
    }
    pw_thread_loop_unlock(loop_);
  }

  void unwatch() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!loop_) return;
    pw_thread_loop_lock(loop_);
    drop_device_locked();
    watched_name_.clear();
    pw_thread_loop_unlock(loop_);
  }

 private:
  bool start_locked() {
    if (core_) return true;
    if (failed_) return false;
    ensure_pipewire_initialised();
    loop_ = pw_thread_loop_new("vemra-devices", nullptr);
    if (loop_) context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (!context_ || pw_thread_loop_start(loop_) < 0) {
      failed_ = true;
      return false;
    }
    pw_thread_loop_lock(loop_);
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_) {
      static const pw_registry_events kRegistry = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = &DeviceWatcher::on_global;
        e.global_remove = &DeviceWatcher::on_global_remove;
        return e;
      }();
      static const pw_core_events kCore = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.done = &DeviceWatcher::on_done;
        return e;
      }();
      pw_core_add_listener(core_, &core_hook_, &kCore, this);
      registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
      pw_registry_add_listener(registry_, &registry_hook_, &kRegistry, this);
      pw_core_sync(core_, PW_ID_CORE, 0);  // globals before its answer are the initial list
    }
    pw_thread_loop_unlock(loop_);
    if (!core_) {
      failed_ = true;  // no server: the built-in devices never change
      return false;
    }
    return true;
  }

  static void on_global(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                        const spa_dict* props) {
    auto* self = static_cast<DeviceWatcher*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0 && prop(props, PW_KEY_MEDIA_CLASS) == "Audio/Sink") {
      const std::string name = prop(props, PW_KEY_NODE_NAME);
      self->sinks_[id] = name;
      if (self->initial_done_) log_line("[atmos2] device list changed: output '%s' added", name.c_str());
      if (name == self->watched_name_ && !self->device_) self->bind_device_locked(id);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 &&
               prop(props, PW_KEY_METADATA_NAME) == "default" && !self->metadata_) {
      static const pw_metadata_events kMeta = [] {
        pw_metadata_events e{};
        e.version = PW_VERSION_METADATA_EVENTS;
        e.property = &DeviceWatcher::on_property;
        return e;
      }();
      self->metadata_ = static_cast<pw_proxy*>(
          pw_registry_bind(self->registry_, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
      if (self->metadata_) pw_proxy_add_object_listener(self->metadata_, &self->metadata_hook_, &kMeta, self);
    }
  }

  static void on_done(void* data, uint32_t id, int) {
    if (id == PW_ID_CORE) static_cast<DeviceWatcher*>(data)->initial_done_ = true;
  }

  static void on_global_remove(void* data, uint32_t id) {
    auto* self = static_cast<DeviceWatcher*>(data);
    auto it = self->sinks_.find(id);
    if (it == self->sinks_.end()) return;
    log_line("[atmos2] device list changed: output '%s' removed", it->second.c_str());
    if (id == self->device_id_) {
      log_line("[atmos2] watched device '%s' is no longer alive", it->second.c_str());
      self->drop_device_locked();
    }
    self->sinks_.erase(it);
  }

  static int on_property(void* data, uint32_t, const char* key, const char*, const char* value) {
    auto* self = static_cast<DeviceWatcher*>(data);
    if (key && std::strcmp(key, "default.audio.sink") == 0) {
      const std::string name = name_from_metadata_value(value);
      if (name != self->default_sink_) {
        if (!self->default_sink_.empty())
          log_line("[atmos2] default output device changed: '%s'", name.c_str());
        self->default_sink_ = name;
      }
    }
    return 0;
  }

  static void on_node_info(void* data, const pw_node_info* info) {
    auto* self = static_cast<DeviceWatcher*>(data);
    const std::string rate = prop(info->props, "audio.rate");
    if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) && !rate.empty() && rate != self->device_rate_) {
      if (!self->device_rate_.empty())
        log_line("[atmos2] device '%s' nominal rate changed: %s", self->watched_name_.c_str(), rate.c_str());
      self->device_rate_ = rate;
    }
    if (info->change_mask & PW_NODE_CHANGE_MASK_STATE)
      log_line("[atmos2] device '%s' state: %s", self->watched_name_.c_str(),
               pw_node_state_as_string(info->state));
  }

  void bind_device_locked(uint32_t id) {
    static const pw_node_events kNode = [] {
      pw_node_events e{};
      e.version = PW_VERSION_NODE_EVENTS;
      e.info = &DeviceWatcher::on_node_info;
      return e;
    }();
    device_ = static_cast<pw_proxy*>(pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (!device_) return;
    device_id_ = id;
    device_rate_.clear();
    pw_proxy_add_object_listener(device_, &device_hook_, &kNode, this);
  }

  void drop_device_locked() {
    if (!device_) return;
    spa_hook_remove(&device_hook_);
    pw_proxy_destroy(device_);
    device_ = nullptr;
    device_id_ = SPA_ID_INVALID;
  }

  std::mutex mutex_;
  bool failed_ = false;
  bool initial_done_ = false;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_registry* registry_ = nullptr;
  spa_hook core_hook_{}, registry_hook_{}, metadata_hook_{}, device_hook_{};
  pw_proxy* metadata_ = nullptr;
  pw_proxy* device_ = nullptr;
  uint32_t device_id_ = SPA_ID_INVALID;
  std::string watched_name_, default_sink_, device_rate_;
  std::map<uint32_t, std::string> sinks_;
};

}  // namespace

void watch_devices(const std::string& node_name) { DeviceWatcher::instance().watch(node_name); }
void unwatch_device() { DeviceWatcher::instance().unwatch(); }

}  // namespace vemra::output
