// Turns a verified multi-mono set into one interleaved multichannel WAV in a private temporary
// folder, keyed by a content hash so an identical set is written only once per process.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/multi_mono/channel.h"
#include "app/multi_mono/wav_inspect.h"

namespace vemra::multi_mono {

struct PreparedMultiMonoSource {
  std::string playback_path;
  std::string source_key;  // "multimono:" + 64 hex digits
  std::string display_name;
  std::vector<std::string> source_paths;  // channel order
  uint32_t channels = 0;

  nlohmann::ordered_json to_json() const;
};

Result<PreparedMultiMonoSource> prepare_multi_mono_source(const std::vector<std::string>& paths,
                                                          const std::optional<std::vector<Channel>>& assignment);

// Format of the prepared file.
struct InterleavedFormat {
  uint16_t channels = 6;
  uint32_t sample_rate = 48000;
  uint16_t bits = 24;
  uint16_t valid_bits = 24;
  SampleFormat format = SampleFormat::PcmInteger;
  uint64_t frames = 0;

  uint64_t data_size() const { return frames * channels * (bits / 8); }
};

// RF64 once a plain RIFF size field could no longer hold the file.
bool needs_rf64(uint64_t data_size);
uint64_t multi_mono_header_size(uint64_t data_size);  // 68 or 104
// The header bytes, as fields named for error texts.
struct HeaderField {
  const char* name;
  std::vector<uint8_t> bytes;
};
std::vector<HeaderField> multi_mono_header(const InterleavedFormat& format);

// "vemra-player-pro-multimono-{pid}" in the system temporary folder.
std::filesystem::path multi_mono_temp_root();

}  // namespace vemra::multi_mono
