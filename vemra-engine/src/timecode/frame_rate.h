// Timecode frame rate of an ADM master: from its Dolby metadata chunk or from the
// master sidecar exported beside it.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vemra::timecode {

enum class FrameRateKind { Measured, Unreadable, NotApplicable };
enum class FrameRateSource { DolbyMetadata, AtmosMaster };
enum class UnreadableReason { NoMasterAlongside, MasterDoesNotMatch, MasterHasNoFps, DolbyUnspecified };

struct FrameRateReport {
  FrameRateKind kind = FrameRateKind::NotApplicable;
  double fps = 0;                      // measured
  FrameRateSource source = FrameRateSource::DolbyMetadata;  // measured
  UnreadableReason why = UnreadableReason::NoMasterAlongside;  // unreadable
  std::optional<double> adm_start_seconds;                     // unreadable

  static FrameRateReport measured(double fps, FrameRateSource source) {
    return {FrameRateKind::Measured, fps, source, {}, std::nullopt};
  }
  static FrameRateReport unreadable(UnreadableReason why, std::optional<double> start) {
    return {FrameRateKind::Unreadable, 0, {}, why, start};
  }
};

// Never fails: every problem becomes a kind and a reason.
FrameRateReport read_frame_rate(const std::string& path);

// {"kind", "fps", "source", "why", "admStartSeconds"} in that order.
nlohmann::ordered_json to_json(const FrameRateReport& report);

// Frame rate of the Dolby Atmos segment of a dbmd body, when it names a known one.
std::optional<double> dbmd_frame_rate(const std::vector<uint8_t>& dbmd);
// The start attribute of the first "<audioProgramme" start tag, as "h:m:s".
std::optional<double> programme_start(std::string_view axml);

struct MasterSidecar {
  std::optional<double> fps;
  std::optional<double> offset;
};
MasterSidecar parse_master_sidecar(std::string_view text);

}  // namespace vemra::timecode
