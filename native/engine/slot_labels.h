// The twelve output slots of the 7.1.4 bed, in engine order: the one list every meter,
// render matrix and speaker view follows.
#pragma once
#include <array>
#include <cstddef>

namespace vemra {

inline constexpr size_t kEngineSlotCount = 12;
inline constexpr std::array<const char*, kEngineSlotCount> kEngineSlotLabels = {
    "L", "R", "C", "LFE", "Ls", "Rs", "Lrs", "Rrs", "Ltf", "Rtf", "Ltr", "Rtr"};

}  // namespace vemra
