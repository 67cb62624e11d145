#include "native/decode/channel_layouts.h"

#include <bit>
#include <initializer_list>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/channel_layout.h>
}

namespace vemra::decode {

uint32_t label_for_ffmpeg_channel(int channel) {
  switch (channel) {
    case AV_CHAN_FRONT_LEFT: return label::kLeft;
    case AV_CHAN_FRONT_RIGHT: return label::kRight;
    case AV_CHAN_FRONT_CENTER: return label::kCenter;
    case AV_CHAN_LOW_FREQUENCY: return label::kLfe;
    case AV_CHAN_BACK_LEFT: return label::kRearSurroundLeft;
    case AV_CHAN_BACK_RIGHT: return label::kRearSurroundRight;
    case AV_CHAN_FRONT_LEFT_OF_CENTER: return label::kLeftCenter;
    case AV_CHAN_FRONT_RIGHT_OF_CENTER: return label::kRightCenter;
    case AV_CHAN_BACK_CENTER: return label::kCenterSurround;
    case AV_CHAN_SIDE_LEFT: return label::kLeftSurround;
    case AV_CHAN_SIDE_RIGHT: return label::kRightSurround;
    case AV_CHAN_TOP_CENTER: return label::kTopCenterSurround;
    case AV_CHAN_TOP_FRONT_LEFT: return label::kVerticalHeightLeft;
    case AV_CHAN_TOP_FRONT_CENTER: return label::kVerticalHeightCenter;
    case AV_CHAN_TOP_FRONT_RIGHT: return label::kVerticalHeightRight;
    case AV_CHAN_TOP_BACK_LEFT: return label::kLeftTopRear;
    case AV_CHAN_TOP_BACK_CENTER: return label::kCenterTopRear;
    case AV_CHAN_TOP_BACK_RIGHT: return label::kRightTopRear;
    case AV_CHAN_STEREO_LEFT: return label::kLeftTotal;
    case AV_CHAN_STEREO_RIGHT: return label::kRightTotal;
    case AV_CHAN_WIDE_LEFT: return label::kLeftWide;
    case AV_CHAN_WIDE_RIGHT: return label::kRightWide;
    case AV_CHAN_SURROUND_DIRECT_LEFT: return label::kLeftSurroundDirect;
    case AV_CHAN_SURROUND_DIRECT_RIGHT: return label::kRightSurroundDirect;
    case AV_CHAN_LOW_FREQUENCY_2: return label::kLfe2;
    case AV_CHAN_TOP_SIDE_LEFT: return label::kLeftTopMiddle;
    case AV_CHAN_TOP_SIDE_RIGHT: return label::kRightTopMiddle;
    default: return label::kUnknown;
  }
}

std::string format_id_for_codec(int codec_id) {
  // Container codec tags differ per format (WAV sub-format, MP4 sample entry, none in AIFF),
  // so the code comes from the codec alone.
  switch (codec_id) {
    case AV_CODEC_ID_PCM_MULAW: return "ulaw";
    case AV_CODEC_ID_PCM_ALAW: return "alaw";
    case AV_CODEC_ID_EAC3: return "ec-3";
    case AV_CODEC_ID_AC3: return "ac-3";
    case AV_CODEC_ID_AAC: return "aac ";
    case AV_CODEC_ID_MP3: return ".mp3";
    case AV_CODEC_ID_ALAC: return "alac";
    case AV_CODEC_ID_FLAC: return "flac";
    case AV_CODEC_ID_OPUS: return "opus";
    default: break;
  }
  if (codec_id >= AV_CODEC_ID_FIRST_AUDIO && codec_id < AV_CODEC_ID_ADPCM_IMA_QT) return "lpcm";
  return "????";
}

namespace {

std::vector<ChannelDescription> describe(std::initializer_list<uint32_t> labels) {
  std::vector<ChannelDescription> out;
  out.reserve(labels.size());
  for (uint32_t l : labels) out.push_back(ChannelDescription{l, 0, {0, 0, 0}});
  return out;
}

}  // namespace

std::optional<std::vector<ChannelDescription>> layout_for_tag(uint32_t t) {
  using namespace label;
  switch (t) {
    case tag::kMono: return describe({kCenter});
    case tag::kStereo: return describe({kLeft, kRight});
    case tag::kMpeg3_0_A: return describe({kLeft, kRight, kCenter});
    case tag::kMpeg4_0_A: return describe({kLeft, kRight, kCenter, kCenterSurround});
    case tag::kMpeg5_0_A: return describe({kLeft, kRight, kCenter, kLeftSurround, kRightSurround});
    case tag::kMpeg5_1_A:
      return describe({kLeft, kRight, kCenter, kLfe, kLeftSurround, kRightSurround});
    case tag::kMpeg5_1_C:
      return describe({kLeft, kCenter, kRight, kLeftSurround, kRightSurround, kLfe});
    case tag::kMpeg6_1_A:
      return describe({kLeft, kRight, kCenter, kLfe, kLeftSurround, kRightSurround, kCenterSurround});
    case tag::kMpeg7_1_A:
      return describe({kLeft, kRight, kCenter, kLfe, kLeftSurround, kRightSurround, kLeftCenter,
                       kRightCenter});
    case tag::kMpeg7_1_C:
      return describe({kLeft, kRight, kCenter, kLfe, kLeftSurround, kRightSurround,
                       kRearSurroundLeft, kRearSurroundRight});
    case tag::kAtmos7_1_4: {
      std::vector<ChannelDescription> out;
      for (uint32_t l : kEngineOrderLabels) out.push_back(ChannelDescription{l, 0, {0, 0, 0}});
      return out;
    }
    case tag::kAtmos9_1_6:
      return describe({kLeft, kRight, kCenter, kLfe, kLeftSurround, kRightSurround,
                       kRearSurroundLeft, kRearSurroundRight, kLeftWide, kRightWide,
                       kVerticalHeightLeft, kVerticalHeightRight, kLeftTopMiddle, kRightTopMiddle,
                       kLeftTopRear, kRightTopRear});
    case tag::kAtmos5_1_2:
      return describe({kLeft, kRight, kCenter, kLfe, kLeftSurround, kRightSurround, kLeftTopMiddle,
                       kRightTopMiddle});
    case tag::kAtmos5_1_4:
      return describe({kLeft, kRight, kCenter, kLfe, kLeftSurround, kRightSurround,
                       kVerticalHeightLeft, kVerticalHeightRight, kLeftTopRear, kRightTopRear});
    case tag::kAtmos7_1_2:
      return describe({kLeft, kRight, kCenter, kLfe, kLeftSurround, kRightSurround,
                       kRearSurroundLeft, kRearSurroundRight, kLeftTopMiddle, kRightTopMiddle});
    default: break;
  }
  if (tag::is_discrete_in_order(t) && tag::channel_count(t) > 0) {
    std::vector<ChannelDescription> out(tag::channel_count(t));
    for (uint32_t i = 0; i < out.size(); ++i) out[i].label = kDiscrete0 | i;
    return out;
  }
  return std::nullopt;
}

// The bitmap uses the WAVE/FFmpeg channel-mask bits: bit n is AVChannel n.
std::optional<std::vector<ChannelDescription>> layout_for_bitmap(uint32_t bitmap) {
  if (bitmap == 0) return std::nullopt;
  std::vector<ChannelDescription> out;
  out.reserve(std::popcount(bitmap));
  for (int bit = 0; bit < 32; ++bit) {
    if (!(bitmap & (1u << bit))) continue;
    uint32_t l = label_for_ffmpeg_channel(bit);
    if (l == label::kUnknown) return std::nullopt;
    out.push_back(ChannelDescription{l, 0, {0, 0, 0}});
  }
  return out;
}

}  // namespace vemra::decode
