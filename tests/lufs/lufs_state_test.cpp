// How the accumulator is driven: maps, fold, dirty and dropped rules, snapshot shape.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/support/test_support.h"
#include "vemra-engine/src/lufs/lufs_state.h"

namespace vemra::lufs {
namespace {

constexpr uint32_t kRate = 48000;

// Independent noise on the channels of `mask`, silence elsewhere.
std::vector<float> noise_on(double seconds, uint32_t channels, uint32_t mask, double amp, uint64_t seed = 1) {
  size_t frames = size_t(seconds * kRate);
  auto n = test::noise(frames, uint16_t(channels), amp, seed);
  for (size_t f = 0; f < frames; ++f)
    for (uint32_t c = 0; c < channels; ++c)
      if (!(mask & (1u << c))) n[f * channels + c] = 0;
  return n;
}

void feed(LufsState& s, const std::vector<float>& x, uint32_t channels) {
  size_t frames = x.size() / channels;
  for (size_t f = 0; f < frames; f += 8192)
    ASSERT_TRUE(s.ingest(x.data() + f * channels, std::min<size_t>(8192, frames - f), channels, kRate));
}

TEST(LufsState, EmptyAndResetSnapshot) {
  LufsState s;
  auto j = to_json(s.snapshot());
  EXPECT_EQ(j.dump(),
            R"({"available":false,"sample_rate":0,"channels":0,"dirty":false,"dropped_frames":0,)"
            R"("integrated":null,"integrated_rerender_5_1":null,"short_term":null,"momentary":null,)"
            R"("loudness_range":null,"short_term_max":null,"momentary_max":null,"true_peak_db":null,)"
            R"("true_peak_per_channel":[],"sample_peak_db":null,"integrated_all_channels":null,)"
            R"("short_term_max_all_channels":null,"momentary_max_all_channels":null,"loudness_range_all_channels":null})");
  feed(s, noise_on(1, 2, 0x3, 0.3), 2);
  s.mark_dirty();
  s.set_dropped(5);
  s.set_surround_rear_first(true);
  s.reset();
  EXPECT_EQ(to_json(s.snapshot()).dump(), j.dump());
}

TEST(LufsState, StereoHasNoFiveOneValue) {
  LufsState s;
  feed(s, noise_on(5, 2, 0x3, 0.2), 2);
  auto snap = s.snapshot();
  EXPECT_TRUE(snap.available);
  EXPECT_EQ(snap.channels, 2u);
  EXPECT_EQ(snap.sample_rate, kRate);
  ASSERT_TRUE(snap.integrated);
  EXPECT_FALSE(snap.integrated_rerender_5_1);
  EXPECT_EQ(snap.true_peak_per_channel.size(), 2u);
  EXPECT_FALSE(snap.dirty);
}

TEST(LufsState, LfeIsNeverMeasured) {
  // Loud LFE alone: no loudness at all, but its peak is reported.
  LufsState only_lfe;
  feed(only_lfe, noise_on(5, 6, 0x8, 0.5), 6);
  auto a = only_lfe.snapshot();
  EXPECT_FALSE(a.integrated);
  EXPECT_FALSE(a.integrated_rerender_5_1);
  ASSERT_TRUE(a.true_peak_per_channel[3]);
  EXPECT_FALSE(a.true_peak_per_channel[0]);

  // Adding a loud LFE to a 5.1 programme changes neither value; both agree for 5.1.
  auto base = noise_on(5, 6, 0x37, 0.1, 3);
  auto with_lfe = base;
  auto lfe = noise_on(5, 6, 0x8, 0.9, 4);
  for (size_t i = 0; i < base.size(); ++i) with_lfe[i] += lfe[i];
  LufsState s1, s2;
  feed(s1, base, 6);
  feed(s2, with_lfe, 6);
  auto b1 = s1.snapshot(), b2 = s2.snapshot();
  ASSERT_TRUE(b1.integrated && b2.integrated && b2.integrated_rerender_5_1);
  EXPECT_DOUBLE_EQ(*b1.integrated, *b2.integrated);
  EXPECT_NEAR(*b2.integrated_rerender_5_1, *b2.integrated, 1e-4);
}

TEST(LufsState, SevenOneFourNormalOrderDiffersFromFold) {
  // Programme on the rear and height channels only: meter A hears nothing, the fold does.
  LufsState s;
  feed(s, noise_on(5, 12, 0xFC0, 0.2), 12);
  auto snap = s.snapshot();
  EXPECT_FALSE(snap.integrated);
  ASSERT_TRUE(snap.integrated_rerender_5_1);
  EXPECT_EQ(snap.true_peak_per_channel.size(), 12u);
  ASSERT_TRUE(snap.true_peak_db);

  // Full 7.1.4: the fold adds rear and heights, so B is louder than A.
  LufsState full;
  feed(full, noise_on(5, 12, 0xFF7, 0.1), 12);
  auto f = full.snapshot();
  ASSERT_TRUE(f.integrated && f.integrated_rerender_5_1);
  EXPECT_GT(*f.integrated_rerender_5_1, *f.integrated + 1.0);
}

TEST(LufsState, FoldTable) {
  std::vector<float> in(12);
  for (int c = 0; c < 12; ++c) in[c] = float(1 << c);
  auto out = fold_to_51(in.data(), 1, 12);
  ASSERT_TRUE(out);
  const float g = 0.70794576f;
  EXPECT_EQ((*out)[0], 1);
  EXPECT_EQ((*out)[3], 8);
  EXPECT_FLOAT_EQ((*out)[4], 16 + 64 + g * 256 + g * 1024);
  EXPECT_FLOAT_EQ((*out)[5], 32 + 128 + g * 512 + g * 2048);
  // Eight channels: height terms skipped.
  auto eight = fold_to_51(in.data(), 1, 8);
  ASSERT_TRUE(eight);
  EXPECT_FLOAT_EQ((*eight)[4], 16 + 64);
  EXPECT_FALSE(fold_to_51(in.data(), 1, 5));
  EXPECT_FALSE(fold_to_51(in.data(), 0, 12));
}

TEST(LufsState, SilenceGivesNullsButIsAvailable) {
  LufsState s;
  feed(s, std::vector<float>(size_t(kRate) * 4 * 6, 0.0f), 6);
  auto snap = s.snapshot();
  EXPECT_TRUE(snap.available);
  EXPECT_FALSE(snap.integrated);
  EXPECT_FALSE(snap.short_term);
  EXPECT_FALSE(snap.momentary);
  EXPECT_FALSE(snap.true_peak_db);
  EXPECT_FALSE(snap.sample_peak_db);
  EXPECT_FALSE(snap.momentary_max);
  ASSERT_EQ(snap.true_peak_per_channel.size(), 6u);
  for (auto& v : snap.true_peak_per_channel) EXPECT_FALSE(v);
  auto j = to_json(snap);
  EXPECT_TRUE(j["true_peak_per_channel"][0].is_null());
  EXPECT_TRUE(j["integrated"].is_null());
}

TEST(LufsState, DirtyAndDroppedRules) {
  LufsState s;
  feed(s, noise_on(1, 2, 0x3, 0.2), 2);
  EXPECT_FALSE(s.snapshot().dirty);
  s.set_dropped(0);
  EXPECT_FALSE(s.snapshot().dirty);
  s.mark_dirty();
  EXPECT_TRUE(s.snapshot().dirty);
  feed(s, noise_on(1, 2, 0x3, 0.2), 2);  // playing on keeps it
  EXPECT_TRUE(s.snapshot().dirty);
  s.reset();
  EXPECT_FALSE(s.snapshot().dirty);
  s.set_dropped(1234);
  auto snap = s.snapshot();
  EXPECT_TRUE(snap.dirty);
  EXPECT_EQ(snap.dropped_frames, 1234u);
  // Before any ingest, mark_dirty shows at once.
  LufsState fresh;
  fresh.mark_dirty();
  EXPECT_TRUE(fresh.snapshot().dirty);
  EXPECT_FALSE(fresh.snapshot().available);
}

TEST(LufsState, FormatChangeRebuildsMeterAndMarksDirty) {
  LufsState s;
  feed(s, noise_on(2, 2, 0x3, 0.5), 2);
  auto before = s.snapshot();
  feed(s, noise_on(2, 6, 0x7, 0.01), 6);
  auto after = s.snapshot();
  EXPECT_TRUE(after.dirty);
  EXPECT_EQ(after.channels, 6u);
  ASSERT_TRUE(before.momentary_max && after.momentary_max);
  EXPECT_LT(*after.momentary_max, *before.momentary_max - 10);  // maxima started over
}

TEST(LufsState, SurroundOrderFlipRebuildsMeterA) {
  // 7.1 with the programme on positions 6 and 7 only.
  auto x = noise_on(4, 8, 0xC0, 0.3);
  LufsState s;
  feed(s, x, 8);
  EXPECT_FALSE(s.snapshot().integrated);  // normal map ignores 6 and 7
  s.set_surround_rear_first(false);       // same value: nothing happens
  EXPECT_FALSE(s.snapshot().dirty);
  s.set_surround_rear_first(true);
  auto kept = s.snapshot();
  EXPECT_TRUE(kept.dirty);
  EXPECT_TRUE(kept.available);  // previous values stay until the next ingest
  feed(s, x, 8);
  auto snap = s.snapshot();
  ASSERT_TRUE(snap.integrated);  // rear-first map measures 6 and 7
  EXPECT_TRUE(snap.dirty);
}

uint32_t g_remaining = 0;
uint32_t fake_drain(void* ctx, float* dst, uint32_t max_frames, uint32_t* ch, uint32_t* rate) {
  auto* src = static_cast<std::vector<float>*>(ctx);
  *ch = 0;
  *rate = 0;
  if (g_remaining == 0) return 0;
  uint32_t n = std::min(max_frames, g_remaining);
  std::memcpy(dst, src->data(), size_t(n) * 2 * sizeof(float));
  g_remaining -= n;
  *ch = 2;
  *rate = kRate;
  return n;
}

TEST(LufsState, ProcessFromDrain) {
  auto x = noise_on(1, 2, 0x3, 0.3);
  LufsState s;
  EXPECT_FALSE(s.process_from_drain(nullptr, nullptr));
  g_remaining = 20000;
  int calls = 0;
  while (s.process_from_drain(fake_drain, &x)) ++calls;
  EXPECT_EQ(calls, 3);  // 8192 + 8192 + 3616
  auto snap = s.snapshot();
  EXPECT_TRUE(snap.available);
  EXPECT_EQ(snap.channels, 2u);
}

TEST(LufsState, RejectsBadInput) {
  LufsState s;
  std::vector<float> x(13 * 10);
  EXPECT_FALSE(s.ingest(x.data(), 10, 13, kRate));
  EXPECT_FALSE(s.ingest(x.data(), 10, 2, 0));
  EXPECT_FALSE(s.ingest(nullptr, 10, 2, kRate));
  EXPECT_FALSE(s.snapshot().available);
}

}  // namespace
}  // namespace vemra::lufs
