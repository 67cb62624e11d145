// What the PipeWire registry says about audio sinks: a one-shot snapshot, and a process-wide
// watcher that notes changes in the log.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vemra::output {

struct SinkInfo {
  std::string node_name;    // the device uid
  std::string description;  // empty when the node has none
  std::string transport;    // "builtin", "usb", "bluetooth", "airplay", "hdmi", "other"
  int channels = 0;
  double rate = 0;
};

struct SinkSnapshot {
  bool reachable = false;    // a PipeWire server answered
  std::vector<SinkInfo> sinks;
  std::string default_sink;  // node.name of the default sink; empty when not set
};

// Connects, lists the Audio/Sink nodes with their channels and rate, and disconnects.
SinkSnapshot query_pipewire_sinks();

// Whether `text` holds `needle` (given in lower case), ignoring case.
bool contains_nocase(std::string text, const char* needle);

// Transport of a sink from its node and device properties (empty when absent).
std::string transport_from_properties(const std::string& device_api, const std::string& device_bus,
                                      const std::string& form_factor, const std::string& node_name,
                                      const std::string& description);

// Starts (once) a registry watcher that logs sinks appearing and leaving and default changes,
// and watches `node_name` (empty = none) for rate and state changes.
void watch_devices(const std::string& node_name);
// Stops watching the device; the registry watcher stays.
void unwatch_device();

}  // namespace vemra::output
