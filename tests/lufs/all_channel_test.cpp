// The all-channel figure against libebur128 driven with the same BS.1770-4 position weights (an
// independent implementation of the K-weighting, gating and range).
#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/test_support.h"
#include "vemra-engine/src/lufs/lufs_state.h"

namespace vemra::lufs {
namespace {

constexpr uint32_t kRate = 48000;

// Noise whose level differs per channel and changes over time: loud and quiet passages (so the
// relative gate and the range have work to do) and a stretch below the absolute gate.
std::vector<float> programme(uint32_t channels, const std::vector<double>& channel_db, uint64_t seed) {
  const std::vector<std::pair<double, double>> sections = {{6, -20}, {5, -34}, {8, -14}, {3, -80}, {6, -26}};
  std::vector<float> out;
  for (size_t s = 0; s < sections.size(); ++s) {
    auto [seconds, db] = sections[s];
    auto n = test::noise(size_t(seconds * kRate), uint16_t(channels), 1.0, seed + s);
    for (size_t f = 0; f < n.size() / channels; ++f)
      for (uint32_t c = 0; c < channels; ++c)
        n[f * channels + c] *= float(std::pow(10.0, (db + channel_db[c]) / 20.0));
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

struct Reference {
  double integrated, range, momentary_max, short_term_max;
};

// libebur128 queried every 100 ms; roles carry the weights: LEFT is 1.0, LEFT_SURROUND 1.41.
Reference reference(const std::vector<float>& x, uint32_t channels, const std::vector<int>& roles) {
  ebur128_state* st = ebur128_init(channels, kRate, EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA);
  for (uint32_t c = 0; c < channels; ++c) ebur128_set_channel(st, c, roles[c]);
  Reference r{0, 0, -HUGE_VAL, -HUGE_VAL};
  const size_t frames = x.size() / channels;
  for (size_t f = 0; f + 4800 <= frames; f += 4800) {
    ebur128_add_frames_float(st, x.data() + f * channels, 4800);
    double m = 0, s = 0;
    ebur128_loudness_momentary(st, &m);
    ebur128_loudness_shortterm(st, &s);
    r.momentary_max = std::max(r.momentary_max, m);
    r.short_term_max = std::max(r.short_term_max, s);
  }
  ebur128_loudness_global(st, &r.integrated);
  ebur128_loudness_range(st, &r.range);
  ebur128_destroy(&st);
  return r;
}

LufsSnapshot measure(const std::vector<float>& x, uint32_t channels, bool rear_first = false, size_t chunk = 8192) {
  LufsState s;
  s.set_surround_rear_first(rear_first);
  const size_t frames = x.size() / channels;
  for (size_t f = 0; f < frames; f += chunk)
    EXPECT_TRUE(s.ingest(x.data() + f * channels, std::min(chunk, frames - f), channels, kRate));
  return s.snapshot();
}

constexpr int L = EBUR128_LEFT, S = EBUR128_LEFT_SURROUND, U = EBUR128_UNUSED;

TEST(AllChannelLoudness, MatchesAnIndependentMeterWithPositionWeights) {
  struct Case {
    const char* name;
    uint32_t channels;
    bool rear_first;
    std::vector<double> channel_db;
    std::vector<int> roles;
  };
  const std::vector<Case> cases = {
      // 7.1.4 in engine order: Ls/Rs weighted 1.41, rears and heights 1.0, a loud LFE left out.
      {"7.1.4", 12, false, {0, -2, -1, 6, -5, -7, -9, -11, -6, -8, -12, -14}, {L, L, L, U, S, S, L, L, L, L, L, L}},
      // 7.1 with the rear pair first: the side pair at 6/7 carries the weight.
      {"7.1 rear first", 8, true, {0, -1, -3, 6, -10, -12, -4, -5}, {L, L, L, U, L, L, S, S}},
      {"5.1", 6, false, {0, -1, -3, 6, -4, -6}, {L, L, L, U, S, S}},
  };
  for (const auto& c : cases) {
    const auto x = programme(c.channels, c.channel_db, 11);
    const Reference ref = reference(x, c.channels, c.roles);
    for (size_t chunk : {size_t(8192), size_t(3001)}) {
      const auto snap = measure(x, c.channels, c.rear_first, chunk);
      ASSERT_TRUE(snap.integrated_all_channels && snap.loudness_range_all_channels && snap.momentary_max_all_channels &&
                  snap.short_term_max_all_channels)
          << c.name;
      EXPECT_NEAR(*snap.integrated_all_channels, ref.integrated, 0.1) << c.name << " " << chunk;
      EXPECT_NEAR(*snap.loudness_range_all_channels, ref.range, 0.1) << c.name << " " << chunk;
      EXPECT_NEAR(*snap.momentary_max_all_channels, ref.momentary_max, 0.1) << c.name << " " << chunk;
      EXPECT_NEAR(*snap.short_term_max_all_channels, ref.short_term_max, 0.1) << c.name << " " << chunk;
    }
  }
}

TEST(AllChannelLoudness, RearAndHeightChannelsCountUnlikeTheBedFigure) {
  const auto x = programme(12, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 3);
  const auto snap = measure(x, 12);
  ASSERT_TRUE(snap.integrated && snap.integrated_all_channels);
  // Eleven equal channels, two of them at 1.41, against the bed's three plus two at 1.41.
  EXPECT_NEAR(*snap.integrated_all_channels - *snap.integrated, 10 * std::log10((9 + 2 * 1.41) / (3 + 2 * 1.41)), 0.1);
}

TEST(AllChannelLoudness, EqualsTheIntegratedFigureForStereoAndFivePointOne) {
  for (uint32_t ch : {2u, 6u}) {
    const auto x = programme(ch, std::vector<double>(ch, 0.0), 5);
    const auto snap = measure(x, ch);
    ASSERT_TRUE(snap.integrated && snap.integrated_all_channels) << ch;
    EXPECT_NEAR(*snap.integrated_all_channels, *snap.integrated, 1e-6) << ch;
    EXPECT_NEAR(*snap.loudness_range_all_channels, *snap.loudness_range, 1e-6) << ch;
    EXPECT_NEAR(*snap.short_term_max_all_channels, *snap.short_term_max, 1e-6) << ch;
  }
}

TEST(AllChannelLoudness, SilenceHasNoFigureAndResetClearsIt) {
  LufsState s;
  auto quiet = test::silence(kRate * 5, 12);
  ASSERT_TRUE(s.ingest(quiet.data(), kRate * 5, 12, kRate));
  auto snap = s.snapshot();
  EXPECT_FALSE(snap.integrated_all_channels);
  EXPECT_FALSE(snap.momentary_max_all_channels);
  EXPECT_FALSE(snap.short_term_max_all_channels);
  auto j = to_json(snap);
  EXPECT_TRUE(j["integrated_all_channels"].is_null());

  auto loud = programme(12, std::vector<double>(12, 0.0), 9);
  ASSERT_TRUE(s.ingest(loud.data(), 8192, 12, kRate));
  s.reset();
  snap = s.snapshot();
  EXPECT_FALSE(snap.integrated_all_channels);
  EXPECT_FALSE(snap.loudness_range_all_channels);
}

}  // namespace
}  // namespace vemra::lufs
