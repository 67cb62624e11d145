#include "native/legacy/downmix.h"

#include <algorithm>

#include "native/decode/channel_layouts.h"

namespace vemra::legacy {
namespace {

constexpr float kMinus3dB = 0.70794576f;

int slot_for_label(uint32_t l) {
  using namespace decode::label;
  switch (l) {
    case kLeft: case kLeftTotal: case kLeftWide: case kLeftCenter: return 0;
    case kRight: case kRightTotal: case kRightWide: case kRightCenter: return 1;
    case kCenter: return 2;
    case kLfe: case kLfe2: return 3;
    case kLeftSurround: case kLeftSurroundDirect: return 4;
    case kRightSurround: case kRightSurroundDirect: return 5;
    case kRearSurroundLeft: return 6;
    case kRearSurroundRight: return 7;
    case kCenterSurround: return 6;
    case kVerticalHeightLeft: case kLeftTopMiddle: return 8;
    case kVerticalHeightRight: case kRightTopMiddle: return 9;
    case kLeftTopRear: return 10;
    case kRightTopRear: return 11;
    default: return -1;
  }
}

std::vector<int> default_slots(uint32_t channels) {
  switch (channels) {
    case 1: return {2};
    case 2: return {0, 1};
    case 3: return {0, 1, 2};
    case 4: return {0, 1, 4, 5};
    case 5: return {0, 1, 2, 4, 5};
    case 6: return {0, 1, 2, 3, 4, 5};
    case 7: return {0, 1, 2, 3, 4, 5, 6};
    case 8: return {0, 1, 2, 3, 4, 5, 6, 7};
    default: {
      std::vector<int> s(channels, -1);
      for (uint32_t i = 0; i < channels && i < 12; ++i) s[i] = int(i);
      return s;
    }
  }
}

// One step towards the front of the bed for a slot the device does not have.
struct Fold {
  int to;
  float gain;
};
Fold fold_of(int slot) {
  switch (slot) {
    case 11: return {5, kMinus3dB};
    case 10: return {4, kMinus3dB};
    case 9: return {5, kMinus3dB};
    case 8: return {4, kMinus3dB};
    case 7: return {5, 1.0f};
    case 6: return {4, 1.0f};
    case 5: return {1, kMinus3dB};
    case 4: return {0, kMinus3dB};
    case 3: return {-1, 0.0f};
    case 2: return {0, kMinus3dB};  // and the same into R, see below
    case 1: return {0, 1.0f};
    default: return {-1, 0.0f};
  }
}

void route(std::vector<float>& row, int slot, float gain, uint32_t d) {
  if (slot < 0 || gain == 0.0f) return;
  if (uint32_t(slot) < d) {
    row[slot] += gain;
    return;
  }
  if (slot == 2 && d >= 2) {  // centre into both fronts
    row[0] += gain * kMinus3dB;
    row[1] += gain * kMinus3dB;
    return;
  }
  if (slot == 3 && d >= 4) return;  // no LFE feed on this device
  Fold f = fold_of(slot);
  route(row, f.to, gain * f.gain, d);
}

}  // namespace

std::vector<int> bed_slots(const decode::FormatDescription& format) {
  const uint32_t n = format.channels;
  std::vector<decode::ChannelDescription> desc;
  if (format.layout) {
    const auto& l = *format.layout;
    if (l.tag == decode::tag::kUseChannelDescriptions) {
      desc = l.descriptions;
    } else if (l.tag == decode::tag::kUseChannelBitmap) {
      if (auto d = decode::layout_for_bitmap(l.bitmap)) desc = *d;
    } else if (auto d = decode::layout_for_tag(l.tag)) {
      desc = *d;
    }
  }
  if (desc.size() != n) return default_slots(n);
  std::vector<int> slots(n, -1);
  bool has_side = false, has_rear = false;
  for (const auto& d : desc) {
    has_side |= d.label == decode::label::kLeftSurround || d.label == decode::label::kRightSurround;
    has_rear |= d.label == decode::label::kRearSurroundLeft || d.label == decode::label::kRearSurroundRight;
  }
  for (uint32_t i = 0; i < n; ++i) {
    int s = slot_for_label(desc[i].label);
    if (!has_side && has_rear && (s == 6 || s == 7)) s -= 2;  // 5.1 with back surrounds
    slots[i] = s;
  }
  // A mono file plays in the middle; labels that mean nothing here fall back to order.
  if (std::all_of(slots.begin(), slots.end(), [](int s) { return s < 0; })) return default_slots(n);
  return slots;
}

std::vector<float> downmix_matrix(const std::vector<int>& slots, uint32_t d) {
  const size_t n = slots.size();
  std::vector<float> m(n * d, 0.0f);
  if (d == 0) return m;
  for (size_t i = 0; i < n; ++i) {
    std::vector<float> row(d, 0.0f);
    int s = slots[i];
    if (d <= 2 && s == 2 && n == 1) {  // mono source: same signal on both sides
      row[0] = 1.0f;
      if (d == 2) row[1] = 1.0f;
    } else if (d == 1) {
      std::vector<float> stereo(2, 0.0f);
      route(stereo, s, 1.0f, 2);
      row[0] = (stereo[0] + stereo[1]) * kMinus3dB;
    } else {
      route(row, s, 1.0f, d);
    }
    std::copy(row.begin(), row.end(), m.begin() + i * d);
  }
  return m;
}

}  // namespace vemra::legacy
