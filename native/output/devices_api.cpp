#include "native/output/devices_api.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "native/output/output_unit.h"
#include "native/output/pipewire_registry.h"

using vemra::output::DeviceInfo;

namespace {

std::string uid_text(const char* uid) { return uid ? std::string(uid) : std::string(); }

// "[]" (cut to fit) when the real list cannot be written.
int32_t write_fallback(char* buffer, uint32_t size) {
  const uint32_t n = std::min<uint32_t>(2, size - 1);
  std::memcpy(buffer, "[]", n);
  buffer[n] = '\0';
  return int32_t(n);
}

}  // namespace

extern "C" int32_t atmos_list_output_devices(char* buffer, uint32_t size) {
  if (!buffer || size < 1) return 0;
  std::string text;
  try {
    nlohmann::json list = nlohmann::json::array();
    for (const DeviceInfo& d : vemra::output::list_output_devices())
      list.push_back({{"uid", d.uid}, {"name", d.name}, {"transport", d.transport}, {"isDefault", d.is_default}});
    text = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (...) {
    return write_fallback(buffer, size);
  }
  if (text.size() >= size || text.size() > INT32_MAX) return write_fallback(buffer, size);
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return int32_t(text.size());
}

extern "C" int32_t engine_get_device_output_channels(const char* uid) {
  DeviceInfo d;
  if (!vemra::output::find_output_device(uid_text(uid), &d)) return -1;
  return d.output_channels > 0 ? d.output_channels : -2;
}

extern "C" double engine_get_device_sample_rate(const char* uid) {
  DeviceInfo d;
  if (!vemra::output::find_output_device(uid_text(uid), &d)) return -1.0;
  return d.nominal_rate > 0 ? d.nominal_rate : -1.0;
}

extern "C" void engine_device_listeners_install(const char* uid) {
  DeviceInfo d;
  const bool found = vemra::output::find_output_device(uid_text(uid), &d);
  vemra::output::watch_devices(found ? d.uid : std::string());
}

extern "C" void engine_device_listeners_remove(void) { vemra::output::unwatch_device(); }

extern "C" void free_audio_devices_json(char* text) { std::free(text); }
