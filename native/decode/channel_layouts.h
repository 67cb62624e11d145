// Channel labels, layout tags and the tables that map FFmpeg's channel order onto them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "native/decode/asset_reader.h"

namespace vemra::decode {

// Channel labels of the layout records (the values the engine and spatial mixer compare).
namespace label {
inline constexpr uint32_t kUnused = 0;
inline constexpr uint32_t kLeft = 1;
inline constexpr uint32_t kRight = 2;
inline constexpr uint32_t kCenter = 3;
inline constexpr uint32_t kLfe = 4;
inline constexpr uint32_t kLeftSurround = 5;   // side
inline constexpr uint32_t kRightSurround = 6;  // side
inline constexpr uint32_t kLeftCenter = 7;
inline constexpr uint32_t kRightCenter = 8;
inline constexpr uint32_t kCenterSurround = 9;
inline constexpr uint32_t kLeftSurroundDirect = 10;
inline constexpr uint32_t kRightSurroundDirect = 11;
inline constexpr uint32_t kTopCenterSurround = 12;
inline constexpr uint32_t kVerticalHeightLeft = 13;  // top front left
inline constexpr uint32_t kVerticalHeightCenter = 14;
inline constexpr uint32_t kVerticalHeightRight = 15;  // top front right
inline constexpr uint32_t kRearSurroundLeft = 33;     // back
inline constexpr uint32_t kRearSurroundRight = 34;    // back
inline constexpr uint32_t kLeftWide = 35;
inline constexpr uint32_t kRightWide = 36;
inline constexpr uint32_t kLfe2 = 37;
inline constexpr uint32_t kLeftTotal = 38;
inline constexpr uint32_t kRightTotal = 39;
inline constexpr uint32_t kLeftTopMiddle = 49;
inline constexpr uint32_t kRightTopMiddle = 51;
inline constexpr uint32_t kLeftTopRear = 52;
inline constexpr uint32_t kCenterTopRear = 53;
inline constexpr uint32_t kRightTopRear = 54;
inline constexpr uint32_t kDiscrete0 = 1u << 16;  // kDiscrete0 | n = discrete channel n
inline constexpr uint32_t kUnknown = 0xFFFFFFFFu;
}  // namespace label

// Layout tags: upper 16 bits name the layout, lower 16 bits hold its channel count.
namespace tag {
inline constexpr uint32_t kUseChannelDescriptions = 0;
inline constexpr uint32_t kUseChannelBitmap = 0x10000;
inline constexpr uint32_t kMono = 0x640001;
inline constexpr uint32_t kStereo = 0x650002;
inline constexpr uint32_t kMpeg3_0_A = 0x710003;
inline constexpr uint32_t kMpeg4_0_A = 0x740004;
inline constexpr uint32_t kMpeg5_0_A = 0x760005;
inline constexpr uint32_t kMpeg5_1_A = 0x790006;
inline constexpr uint32_t kMpeg5_1_C = 0x7B0006;
inline constexpr uint32_t kMpeg6_1_A = 0x7D0007;
inline constexpr uint32_t kMpeg7_1_A = 0x7E0008;
inline constexpr uint32_t kMpeg7_1_C = 0x800008;
inline constexpr uint32_t kAtmos7_1_4 = 0xC0000C;  // the engine's 12-slot bed
inline constexpr uint32_t kAtmos9_1_6 = 0xC10010;
inline constexpr uint32_t kAtmos5_1_2 = 0xC20008;
inline constexpr uint32_t kAtmos5_1_4 = 0xC3000A;
inline constexpr uint32_t kAtmos7_1_2 = 0xC4000A;
inline constexpr uint32_t kDiscreteInOrder = 0x930000;  // | n
inline constexpr uint32_t kUnknown = 0xFFFF0000;

constexpr uint32_t channel_count(uint32_t t) { return t & 0xFFFFu; }
constexpr bool is_discrete_in_order(uint32_t t) { return (t >> 16) == 0x93; }
}  // namespace tag

// Engine order of the 7.1.4 bed: L R C LFE Ls Rs Lrs Rrs Ltf Rtf Ltr Rtr.
inline constexpr uint32_t kEngineOrderLabels[12] = {
    label::kLeft,           label::kRight,           label::kCenter,
    label::kLfe,            label::kLeftSurround,    label::kRightSurround,
    label::kRearSurroundLeft, label::kRearSurroundRight, label::kVerticalHeightLeft,
    label::kVerticalHeightRight, label::kLeftTopRear, label::kRightTopRear};

// FFmpeg's native 12-channel mask holding the bed (FL FR FC LFE BL BR SL SR TFL TFR TBL TBR)
// and, for each engine slot, the index of its channel in that mask's order.
inline constexpr uint64_t kBedNativeMask = 0x2D63F;
inline constexpr int kBedFromNative[12] = {0, 1, 2, 3, 6, 7, 4, 5, 8, 9, 10, 11};

// Label of one FFmpeg channel (an AVChannel value); kUnknown when it has none.
uint32_t label_for_ffmpeg_channel(int channel);

// Four-character format code of an FFmpeg codec id; "????" for codecs outside our table.
std::string format_id_for_codec(int codec_id);

}  // namespace vemra::decode
