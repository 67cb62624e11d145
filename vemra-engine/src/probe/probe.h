// What a file is before it is loaded, and its waveform for the timeline.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vemra::probe {

inline constexpr const char* kNulByteError = "nul byte found in provided data";

struct ProbeInfo {
  std::string format_id = "????";
  uint32_t channels = 0;
  std::optional<double> sample_rate;
  std::optional<uint32_t> bits_per_channel;
  std::optional<bool> is_float;
  bool has_chna_chunk = false;
  std::optional<int64_t> adm_object_count;
  std::optional<bool> adm_dynamic;
  std::optional<std::string> adm_renderer;  // "seed" or "bs2127": the calculator of the plan
};

struct WaveformData {
  std::vector<float> peaks;
  std::vector<float> rms;
};

// The native probe document, parsed. Errors: the NUL-byte text, "File probe failed",
// "Invalid probe JSON: ...".
std::variant<nlohmann::json, std::string> probe_raw_json(const std::string& path);
std::variant<ProbeInfo, std::string> probe_file_info(const std::string& path);
// The same without the ADM summary (adm_* stay empty): the stream alone, for callers that build
// the render plan themselves and should not parse the ADM document twice.
std::variant<ProbeInfo, std::string> probe_stream_info(const std::string& path);

// Errors: "num_bins must be > 0", the NUL-byte text, "waveform generation failed".
std::variant<WaveformData, std::string> generate_waveform(const std::string& path, uint64_t num_bins);

// camelCase keys in the order the page reads them.
nlohmann::ordered_json to_json(const ProbeInfo& info);
nlohmann::ordered_json to_json(const WaveformData& waveform);

// Probe, frame rate and ADM plan summary of a file, for the QC tool.
nlohmann::json describe_file(const std::string& path);

}  // namespace vemra::probe
