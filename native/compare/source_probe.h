// What the compare track needs to know about a file before it decodes it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vemra::compare {

inline constexpr size_t kMonoHeadFrames = 16384;

struct ProbedFormat {
  double sample_rate = 0;
  uint32_t channels = 0;  // channels per frame as the stream states them
  double duration = 0;    // seconds; 0 when unknown
  bool is_lpcm = false;
};

// Rate, channel count and duration of the first audio track; none when the file cannot be
// opened or states no rate or no channels.
std::optional<ProbedFormat> engine2_probe_path_format(const std::string& path);

// The first 16384 frames of the file at `rate` (48000 when not positive), downmixed to stereo
// by the decoder and then to mono as (left + right) / 2. Empty when the file cannot be read.
std::vector<float> engine2_read_mono_head(const std::string& path, double rate);

}  // namespace vemra::compare
