// The output backends behind create_output_unit(), and the fixed facts of the built-in devices.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "native/output/output_unit.h"

namespace vemra::output {

inline constexpr const char* kVirtualUid = "vemra-virtual";
inline constexpr const char* kVirtualName = "Virtual Output (no hardware)";
inline constexpr const char* kCaptureUid = "vemra-capture";
inline constexpr const char* kCaptureName = "Capture to File";
inline constexpr const char* kCaptureEnv = "VEMRA_CAPTURE_OUTPUT";
inline constexpr int kBuiltinChannels = 12;
inline constexpr double kBuiltinRate = 48000;

// The capture file named by VEMRA_CAPTURE_OUTPUT; none when unset or empty.
std::optional<std::string> capture_output_path();

// Clocked in real time by its own thread; with a path it also records to float32 WAV.
std::unique_ptr<OutputUnit> make_clocked_output(const std::string& capture_path);
// A pw_stream to the sink whose node.name is `node_name`.
std::unique_ptr<OutputUnit> make_pipewire_output(const std::string& node_name);

// Writes one diagnostic line (callers start it with "[atmos2]") to standard error.
void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vemra::output
