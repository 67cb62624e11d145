// Where each decoded channel goes on a device with fewer (or more) channels than the file.
#pragma once
#include <cstdint>
#include <vector>

#include "native/decode/asset_reader.h"

namespace vemra::legacy {

// Bed slot (engine order L R C LFE Ls Rs Lrs Rrs Ltf Rtf Ltr Rtr) of each source channel, or
// -1 when the channel has no place in the bed. Without a usable layout the slots follow the
// channel count's usual order.
std::vector<int> bed_slots(const decode::FormatDescription& format);

// Gains source × device (row i: source channel i): bed slots the device has are played as
// they are; the others fold into their nearest neighbours (rears into sides, heights into
// sides at -3 dB, sides and centre into the fronts at -3 dB). LFE is dropped below 4 channels.
std::vector<float> downmix_matrix(const std::vector<int>& slots, uint32_t device_channels);

}  // namespace vemra::legacy
