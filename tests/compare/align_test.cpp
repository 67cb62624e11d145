#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "native/compare/align.h"
#include "tests/support/test_support.h"

using namespace vemra::compare;

namespace {

struct Result {
  int64_t lag;
  double confidence;
};

Result fast(const std::vector<float>& a, const std::vector<float>& b, int64_t range = 8192) {
  double c = -1;
  int64_t lag = engine2_align_offset(a.data(), a.size(), b.data(), b.size(), range, &c);
  return {lag, c};
}

Result direct(const std::vector<float>& a, const std::vector<float>& b, int64_t range = 8192) {
  double c = -1;
  int64_t lag = engine2_align_offset_direct(a.data(), a.size(), b.data(), b.size(), range, &c);
  return {lag, c};
}

std::vector<float> with_lead(const std::vector<float>& x, size_t lead, size_t keep) {
  std::vector<float> out(lead, 0.0f);
  out.insert(out.end(), x.begin(), x.end());
  out.resize(keep, 0.0f);
  return out;
}

// A programme that starts at once: noise shaped by a slow envelope.
std::vector<float> programme(size_t frames, uint64_t seed) {
  auto n = vemra::test::noise(frames, 1, 0.5, seed);
  for (size_t i = 0; i < frames; ++i) n[i] *= float(0.6 + 0.4 * std::sin(double(i) * 0.003));
  return n;
}

}  // namespace

TEST(Align, LeadingSilenceGivesItsLengthWithFullConfidence) {
  const auto a = programme(16384, 7);
  const auto b = with_lead(a, 1000, 16384);
  for (auto* search : {&fast, &direct}) {
    const Result r = search(a, b, 8192);
    EXPECT_EQ(r.lag, 1000);
    EXPECT_NEAR(r.confidence, 1.0, 1e-9);
  }
  // And the other way round: A is the one that starts late.
  const Result r = fast(b, a);
  EXPECT_EQ(r.lag, -1000);
  EXPECT_NEAR(r.confidence, 1.0, 1e-9);
}

TEST(Align, LagFoundAwayFromTheOnsetGuess) {
  // Both start at frame 0 (guess 0) but A's material is B's from frame 3000 on, under a
  // constant low noise floor that hides any onset.
  const auto src = programme(20000, 11);
  std::vector<float> a(src.begin() + 3000, src.begin() + 3000 + 16384);
  std::vector<float> b(src.begin(), src.begin() + 16384);
  const auto floor_noise = vemra::test::noise(16384, 1, 0.01, 99);
  for (size_t i = 0; i < b.size(); ++i) b[i] += floor_noise[i];
  const Result r = fast(a, b);
  EXPECT_EQ(r.lag, 3000);
  EXPECT_GT(r.confidence, 0.99);
  EXPECT_EQ(r.lag, direct(a, b).lag);
}

TEST(Align, SilenceAndEmptyHeadsGiveTheGuessWithZeroConfidence) {
  const std::vector<float> silent(5000, 0.0f), empty;
  const auto sound = programme(5000, 3);
  struct Case {
    const std::vector<float>* a;
    const std::vector<float>* b;
    int64_t lag;
  } cases[] = {
      {&silent, &silent, 0},     // every lag scores -2: the tie rule keeps the smallest shift
      {&empty, &sound, 0},       // nothing to compare
      {&sound, &empty, 0},
      {&silent, &sound, 0},      // onset of A is its length (5000), of B 0: guess -5000, no lag scores
  };
  for (const auto& c : cases) {
    const Result f = fast(*c.a, *c.b), d = direct(*c.a, *c.b);
    EXPECT_EQ(f.confidence, 0.0);
    EXPECT_EQ(f.lag, d.lag);
    EXPECT_EQ(f.confidence, d.confidence);
  }
  EXPECT_EQ(fast(silent, silent).lag, 0);
  EXPECT_EQ(fast(empty, sound).lag, 0);
}

TEST(Align, TiesGoToTheSmallerShift) {
  // A constant signal correlates perfectly at every lag: the search keeps the lag closest to 0.
  const std::vector<float> dc(6000, 0.25f);
  EXPECT_EQ(fast(dc, dc).lag, 0);
  EXPECT_EQ(fast(dc, dc).confidence, 1.0);
  // A square wave of period 100 correlates perfectly every 100 frames; B starts 30 frames
  // later, so the candidates are 30, -70, 130, ...: 30 wins, though the search starts at -8192+guess.
  std::vector<float> sq(12000);
  for (size_t i = 0; i < sq.size(); ++i) sq[i] = (i / 50) % 2 ? 0.5f : -0.5f;
  std::vector<float> b(sq.begin() + 70, sq.end());  // B[i] = A[i + 70] = A[i - 30]
  const Result f = fast(sq, b), d = direct(sq, b);
  EXPECT_EQ(f.lag, 30);
  EXPECT_EQ(f.lag, d.lag);
  EXPECT_EQ(f.confidence, d.confidence);
}

TEST(Align, FastSearchEqualsDirectSearchOnRandomCases) {
  std::mt19937_64 rng(20261213);
  auto pick = [&](int lo, int hi) { return int(std::uniform_int_distribution<int>(lo, hi)(rng)); };
  for (int n = 0; n < 180; ++n) {
    const int kind = n % 9;
    const size_t na = size_t(pick(1, 7000)), nb = size_t(pick(1, 7000));
    const int64_t range = pick(-1, 10) == 0 ? 0 : pick(1, 2500);
    std::vector<float> a(na), b(nb);
    const uint64_t seed = rng();
    const auto src = programme(na + nb + 9000, seed);
    const size_t shift = size_t(pick(0, 8000));
    for (size_t i = 0; i < na; ++i) a[i] = src[i + 4000];
    for (size_t i = 0; i < nb; ++i) b[i] = src[i + shift];
    switch (kind) {
      case 1:  // periodic material: many near-equal peaks
        for (size_t i = 0; i < na; ++i) a[i] = float(0.5 * std::sin(double(i) * 0.0628));
        for (size_t i = 0; i < nb; ++i) b[i] = float(0.5 * std::sin(double(i + shift) * 0.0628));
        break;
      case 2:  // coarse quantisation: exact ties
        for (auto& v : a) v = std::round(v * 2) / 2;
        for (auto& v : b) v = std::round(v * 2) / 2;
        break;
      case 3:  // silent stretches and sub-threshold noise
        for (size_t i = 0; i < std::min<size_t>(na, size_t(pick(0, 3000))); ++i) a[i] = 0;
        for (size_t i = 0; i < std::min<size_t>(nb, size_t(pick(0, 3000))); ++i) b[i] = a.empty() ? 0 : 1e-6f * b[i];
        break;
      case 4:  // one of them almost silent
        for (auto& v : b) v *= 1e-7f;
        break;
      case 5:  // sparse clicks
        std::fill(a.begin(), a.end(), 0.0f);
        std::fill(b.begin(), b.end(), 0.0f);
        for (int k = 0; k < 5; ++k) {
          a[size_t(pick(0, int(na) - 1))] = 0.8f;
          b[size_t(pick(0, int(nb) - 1))] = -0.6f;
        }
        break;
      case 6:  // constant
        std::fill(a.begin(), a.end(), 0.1f);
        std::fill(b.begin(), b.end(), pick(0, 1) ? 0.1f : -0.1f);
        break;
      case 7:  // almost constant: every lag within a hair of the others, long chains of ties
        for (auto& v : a) v = 0.3f + 1e-4f * v;
        for (auto& v : b) v = 0.3f + 1e-4f * v;
        break;
      default:
        break;
    }
    const Result f = fast(a, b, range), d = direct(a, b, range);
    ASSERT_EQ(f.lag, d.lag) << "case " << n << " kind " << kind << " na " << na << " nb " << nb;
    ASSERT_EQ(f.confidence, d.confidence) << "case " << n << " kind " << kind;
  }
}

TEST(Align, FastSearchEqualsDirectSearchOnFullHeads) {
  for (uint64_t seed : {1, 2, 3}) {
    const auto a = programme(16384, seed);
    auto b = with_lead(a, size_t(seed * 777), 16384);
    const auto hiss = vemra::test::noise(16384, 1, 0.2, seed + 50);
    for (size_t i = 0; i < b.size(); ++i) b[i] += hiss[i];
    const Result f = fast(a, b), d = direct(a, b);
    EXPECT_EQ(f.lag, int64_t(seed * 777));
    EXPECT_EQ(f.lag, d.lag);
    EXPECT_EQ(f.confidence, d.confidence);
  }
}
