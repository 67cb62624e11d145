// Strict inspection of one mono WAV (RIFF, RF64 or BW64) file of a multi-mono set.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/multi_mono/channel.h"
#include "app/multi_mono/multi_mono_error.h"

namespace vemra::multi_mono {

enum class SampleFormat { PcmInteger, IeeeFloat };

struct MonoWavInfo {
  uint64_t data_offset = 0;
  uint64_t data_size = 0;
  uint64_t frames = 0;
  uint64_t bytes_per_sample = 0;
  uint32_t sample_rate = 0;
  uint16_t channels = 1;
  uint16_t bits = 0;        // container bits
  uint16_t valid_bits = 0;  // significant bits
  SampleFormat format = SampleFormat::PcmInteger;
};

Result<MonoWavInfo> inspect_wav_file(const std::string& path);

struct InspectedFile {
  std::string path;
  std::string display_name;
  std::optional<Channel> channel;
  uint32_t sample_rate = 0;
  uint16_t bits_per_sample = 0;
  uint64_t sample_frames = 0;
};

struct MultiMonoInspection {
  Layout layout = Layout::Surround51;
  std::vector<InspectedFile> files;
  bool fully_resolved = false;

  nlohmann::ordered_json to_json() const;
};

// Six (5.1) or eight (7.1) mono WAV files: format of each and the channel its name claims.
Result<MultiMonoInspection> inspect_multi_mono(const std::vector<std::string>& paths);

MultiMonoError wrong_file_count(size_t count);

}  // namespace vemra::multi_mono
