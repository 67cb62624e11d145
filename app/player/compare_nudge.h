// The arithmetic and reply of the compare nudge: milliseconds to frames, and which rate.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>

#include "app/ipc/command_registry.h"
#include "vemra-engine/src/atmos/atmos_player.h"

namespace vemra::app {

inline constexpr const char* kNudgeRateUnavailable = "compare nudge: sample rate unavailable";
inline constexpr const char* kNudgeOutOfRange = "compare nudge: delta out of range";
inline constexpr const char* kAlignmentLostAfterNudge = "compare alignment lost after nudge";

// `delta_ms` at `rate` Hz in whole frames, halves away from zero; none when that is not a
// finite count far inside the range of an offset.
std::optional<int64_t> nudge_frames(double delta_ms, double rate);

// The caller's rate when it is positive and finite, else the one `default_device_rate` reads
// (asked only then); none when neither is usable.
std::optional<double> nudge_rate(std::optional<double> requested,
                                 const std::function<atmos::Result<double>()>& default_device_rate);

// The `CompareAlignment` reply; `locked` only when the engine says so.
Json compare_alignment_json(const atmos::CompareAlignmentValue& alignment, std::optional<bool> locked);

}  // namespace vemra::app
