#include <gtest/gtest.h>

#include "native/decode/channel_layouts.h"
#include "native/legacy/downmix.h"

namespace vemra::legacy {
namespace {

decode::FormatDescription with_labels(std::vector<uint32_t> labels) {
  decode::FormatDescription f;
  f.channels = uint32_t(labels.size());
  decode::ChannelLayout l;
  l.tag = decode::tag::kUseChannelDescriptions;
  for (auto lab : labels) {
    decode::ChannelDescription d;
    d.label = lab;
    l.descriptions.push_back(d);
  }
  f.layout = l;
  return f;
}

TEST(LegacyDownmix, BedSlotsFromLayouts) {
  using namespace decode::label;
  EXPECT_EQ(bed_slots(with_labels({kLeft, kRight})), (std::vector<int>{0, 1}));
  // FFmpeg's 7.1 order: back pair before the side pair.
  EXPECT_EQ(bed_slots(with_labels({kLeft, kRight, kCenter, kLfe, kRearSurroundLeft, kRearSurroundRight,
                                   kLeftSurround, kRightSurround})),
            (std::vector<int>{0, 1, 2, 3, 6, 7, 4, 5}));
  // 5.1 with back surrounds plays on the surround pair.
  EXPECT_EQ(bed_slots(with_labels({kLeft, kRight, kCenter, kLfe, kRearSurroundLeft, kRearSurroundRight})),
            (std::vector<int>{0, 1, 2, 3, 4, 5}));
  decode::FormatDescription plain;
  plain.channels = 6;
  EXPECT_EQ(bed_slots(plain), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  plain.channels = 1;
  EXPECT_EQ(bed_slots(plain), (std::vector<int>{2}));
}

TEST(LegacyDownmix, Matrices) {
  const float g = 0.70794576f;
  // 5.1 to stereo: centre and surrounds at -3 dB, LFE dropped.
  auto m = downmix_matrix({0, 1, 2, 3, 4, 5}, 2);
  const std::vector<float> want = {1, 0, 0, 1, g, g, 0, 0, g, 0, 0, g};
  ASSERT_EQ(m.size(), want.size());
  for (size_t i = 0; i < m.size(); ++i) EXPECT_FLOAT_EQ(m[i], want[i]) << i;
  // A 12-channel device plays every slot as it is.
  auto id = downmix_matrix({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 12);
  for (int i = 0; i < 12; ++i)
    for (int o = 0; o < 12; ++o) EXPECT_EQ(id[i * 12 + o], i == o ? 1.0f : 0.0f);
  // 7.1.4 on a 5.1 device: the same fold as the loudness re-render.
  auto six = downmix_matrix({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 6);
  EXPECT_FLOAT_EQ(six[6 * 6 + 4], 1.0f);   // Lrs -> Ls
  EXPECT_FLOAT_EQ(six[8 * 6 + 4], g);      // Ltf -> Ls
  EXPECT_FLOAT_EQ(six[11 * 6 + 5], g);     // Rtr -> Rs
  EXPECT_FLOAT_EQ(six[3 * 6 + 3], 1.0f);   // LFE kept
  // Mono on stereo: both sides.
  auto mono = downmix_matrix({2}, 2);
  EXPECT_EQ(mono, (std::vector<float>{1, 1}));
  // Unplaceable channels are silent.
  auto none = downmix_matrix({-1}, 2);
  EXPECT_EQ(none, (std::vector<float>{0, 0}));
}

}  // namespace
}  // namespace vemra::legacy
