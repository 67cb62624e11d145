// Decorrelation filters of the diffuse path: one all-pass FIR per output channel, with random
// phases that depend only on the channel's place among the layout's names.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "native/bs2127/layout.h"

namespace vemra::bs2127 {

inline constexpr size_t kDecorrelatorTaps = 512;
// The direct path is delayed by this much to line up with the filtered diffuse path.
inline constexpr size_t kDecorrelatorDelay = (kDecorrelatorTaps - 1) / 2;

// The filter of index `index`: unit magnitude at every DFT bin, phases drawn from the
// Mersenne Twister (MT19937) seeded with the index.
std::vector<double> decorrelation_filter(uint32_t index);

// Each channel's filter index: its place among the names sorted bytewise ("+" before "-").
std::vector<uint32_t> decorrelation_indices(const std::vector<std::string>& names);

// The filters of a layout, in its channel order.
std::vector<std::vector<double>> decorrelation_filters(const Layout& layout);

}  // namespace vemra::bs2127
