// The headless checks of vemra-qc: loudness and render of a whole file, offline, through the
// same engine context, render callback and loudness accumulator the player uses.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vemra-engine/src/adm/wav_extent.h"
#include "vemra-engine/src/atmos/atmos_player.h"

namespace vemra::atmos {

// The loudness snapshot (same keys as player_lufs_snapshot) after the whole file has been
// rendered and measured. An error is one line for standard error.
Result<nlohmann::ordered_json> qc_loudness(const std::string& path);

struct Measurement {
  nlohmann::ordered_json snapshot;
  // Set when the file holds fewer frames than its header declares.
  std::optional<adm::WavExtent> truncated;
};
// qc_loudness plus the delivery checks that need the file itself.
Result<Measurement> qc_measure(const std::string& path);

// "PATH: No such file or directory" and the like when the file cannot even be opened.
std::optional<std::string> open_error(const std::string& path);
// The declared and found frames when the file is a WAVE master cut short.
std::optional<adm::WavExtent> truncation_of(const std::string& path);

struct RenderOptions {
  uint32_t mode = 0;        // 0 Multichannel, 1 Spatial Audio, 2 Binaural, 3 Stereo Downmix
  double trim_db = 0;       // clamped to -24..+6 as on the player
  bool limiter = true;
  // Fixed head pose for modes 1 and 2, degrees.
  float yaw = 0, pitch = 0, roll = 0;
};
// Writes the device-side output as a 32-bit float WAV at `out_path`.
Status qc_render(const std::string& path, const std::string& out_path, const RenderOptions& options);

}  // namespace vemra::atmos
