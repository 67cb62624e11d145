// The output unit: a pull callback per period, as the engine's render callback expects.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vemra::output {

// Non-interleaved float32 output: `count` channel buffers of `frames` samples each. `count`
// may be larger than the configured stream width.
struct BufferList {
  uint32_t count = 0;
  uint32_t frames = 0;
  float* const* buffers = nullptr;
};

// Called on the real-time thread. Must not lock, allocate or block. Returns 0 on success.
using RenderCallback = int (*)(void* user, uint64_t timestamp_ns, BufferList& out);

struct StreamFormat {
  double sample_rate = 48000;
  uint32_t channels = 2;
};

// Asked by offline outputs before every pull: how many frames may be pulled now (it may wait
// a little for them). A return of 0 with `finished` set ends the offline run. `pulled` is
// called after every pull, `ended` when the output stops pulling.
struct PullGate {
  virtual ~PullGate() = default;
  virtual uint32_t frames_ready(bool* finished) = 0;
  virtual void pulled() {}
  virtual void ended() {}
};

class OutputUnit {
 public:
  virtual ~OutputUnit() = default;
  virtual int set_device(const std::string& uid) = 0;  // "" = system default output
  virtual int set_stream_format(const StreamFormat& format) = 0;
  virtual void set_render_callback(RenderCallback callback, void* user) = 0;
  virtual int initialize() = 0;
  virtual void uninitialize() = 0;
  virtual int start() = 0;
  virtual void stop() = 0;
  virtual bool running() const = 0;
  // Stops the unit and completes what it wrote (closes a capture file). Devices: stop().
  virtual void finish() { stop(); }
  // Why the unit could not start or stopped by itself (a capture file that could not be
  // created, written or closed): one line naming the file. Empty when nothing failed.
  virtual std::string failure() const { return {}; }
};

// The unit for a device uid ("" = default): PipeWire sink, "vemra-virtual", "vemra-capture".
std::unique_ptr<OutputUnit> create_output_unit(const std::string& uid);

// Offline capture for vemra-qc: pulls as fast as `gate` allows and writes float32 WAV to `path`.
// The file is created when the unit starts.
std::unique_ptr<OutputUnit> create_offline_capture(const std::string& path, PullGate* gate);

struct DeviceInfo {
  std::string uid;
  std::string name;
  std::string transport;  // "builtin", "usb", "bluetooth", "airplay", "hdmi", "other"
  bool is_default = false;
  int output_channels = 0;
  double nominal_rate = 0;
};

std::vector<DeviceInfo> list_output_devices();
// False for the hardware devices ("alsa:hw:…"), which only the DSD player opens (exclusively);
// PCM engines keep their current device when one of them is chosen.
bool plays_pcm(const std::string& uid);
// The list from its parts: the server's sinks (its default, else the first sink), the Virtual
// device (the default when there are no sinks), the Capture device when configured, then the
// hardware devices whose uid is not listed yet, never as the default. Each uid appears once.
std::vector<DeviceInfo> merge_device_list(std::vector<DeviceInfo> server, std::vector<DeviceInfo> hardware,
                                          bool with_capture);
// "" = default device. False when not found.
bool find_output_device(const std::string& uid, DeviceInfo* out);

}  // namespace vemra::output
