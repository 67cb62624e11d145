// The device list (PipeWire sinks, the built-in Virtual and Capture devices, ALSA hardware
// devices) and the unit that plays to whichever of the first two kinds is chosen.
#include <algorithm>
#include <set>

#include "native/output/alsa_devices.h"
#include "native/output/backends.h"
#include "native/output/output_unit.h"
#include "native/output/pipewire_registry.h"

namespace vemra::output {

std::vector<DeviceInfo> merge_device_list(std::vector<DeviceInfo> server, std::vector<DeviceInfo> hardware,
                                          bool with_capture) {
  std::vector<DeviceInfo> devices;
  std::set<std::string> uids;
  for (DeviceInfo& d : server)
    if (uids.insert(d.uid).second) devices.push_back(std::move(d));
  // Without a default from the server the first sink plays; without sinks, the Virtual device.
  bool has_default = false;
  for (DeviceInfo& d : devices) {
    if (d.is_default && has_default) d.is_default = false;
    has_default = has_default || d.is_default;
  }
  if (!has_default && !devices.empty()) devices.front().is_default = true;
  const bool virtual_default = devices.empty();
  devices.push_back(DeviceInfo{kVirtualUid, kVirtualName, "other", virtual_default, kBuiltinChannels, kBuiltinRate});
  uids.insert(kVirtualUid);
  if (with_capture) {
    devices.push_back(DeviceInfo{kCaptureUid, kCaptureName, "other", false, kBuiltinChannels, kBuiltinRate});
    uids.insert(kCaptureUid);
  }
  // Hardware devices are for exclusive (DSD) playback: listed once, never the default.
  for (DeviceInfo& d : hardware) {
    if (!uids.insert(d.uid).second) continue;
    d.is_default = false;
    devices.push_back(std::move(d));
  }
  return devices;
}

std::vector<DeviceInfo> list_output_devices() {
  const SinkSnapshot snapshot = query_pipewire_sinks();
  std::vector<DeviceInfo> server;
  for (const SinkInfo& s : snapshot.sinks) {
    server.push_back(DeviceInfo{s.node_name, s.description.empty() ? "Unknown Device" : s.description, s.transport,
                                s.node_name == snapshot.default_sink, s.channels, s.rate});
  }
  return merge_device_list(std::move(server), list_alsa_devices(), capture_output_path().has_value());
}

bool plays_pcm(const std::string& uid) { return !parse_alsa_uid(uid); }

bool find_output_device(const std::string& uid, DeviceInfo* out) {
  for (DeviceInfo& d : list_output_devices()) {
    if (uid.empty() ? d.is_default : d.uid == uid) {
      if (out) *out = std::move(d);
      return true;
    }
  }
  return false;
}

namespace {

std::unique_ptr<OutputUnit> make_backend(const std::string& uid) {
  if (uid == kVirtualUid) return make_clocked_output("");
  if (uid == kCaptureUid) {
    auto path = capture_output_path();
    return path ? make_clocked_output(*path) : nullptr;
  }
  if (!plays_pcm(uid)) return nullptr;
  return make_pipewire_output(uid);
}

// Holds the configuration and hands it to the backend of the chosen device, replacing the
// backend when the device changes.
class DeviceOutputUnit final : public OutputUnit {
 public:
  int set_device(const std::string& uid) override {
    DeviceInfo info;
    if (!find_output_device(uid, &info)) return -1;
    if (backend_ && info.uid == uid_) return 0;
    auto next = make_backend(info.uid);
    if (!next) return -1;
    const bool was_initialized = initialized_, was_running = running();
    if (backend_) backend_->uninitialize();
    initialized_ = false;
    backend_ = std::move(next);
    uid_ = info.uid;
    backend_->set_stream_format(format_);
    backend_->set_render_callback(callback_, user_);
    if (was_initialized) {
      if (int r = initialize(); r != 0) return r;
      if (was_running) return start();
    }
    return 0;
  }
  int set_stream_format(const StreamFormat& format) override {
    if (initialized_) return -2;
    if (int r = backend_->set_stream_format(format); r != 0) return r;
    format_ = format;
    return 0;
  }
  void set_render_callback(RenderCallback callback, void* user) override {
    callback_ = callback;
    user_ = user;
    backend_->set_render_callback(callback, user);
  }
  int initialize() override {
    const int r = backend_->initialize();
    initialized_ = r == 0;
    return r;
  }
  void uninitialize() override {
    backend_->uninitialize();
    initialized_ = false;
  }
  int start() override { return backend_->start(); }
  void stop() override { backend_->stop(); }
  bool running() const override { return backend_ && backend_->running(); }
  void finish() override { backend_->finish(); }
  std::string failure() const override { return backend_ ? backend_->failure() : std::string(); }

 private:
  std::unique_ptr<OutputUnit> backend_;
  std::string uid_;
  StreamFormat format_;
  RenderCallback callback_ = nullptr;
  void* user_ = nullptr;
  bool initialized_ = false;
};

}  // namespace

std::unique_ptr<OutputUnit> create_output_unit(const std::string& uid) {
  auto unit = std::make_unique<DeviceOutputUnit>();
  if (unit->set_device(uid) != 0) return nullptr;
  return unit;
}

}  // namespace vemra::output
