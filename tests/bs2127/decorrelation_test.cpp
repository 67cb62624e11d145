#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

#include "native/bs2127/decorrelation.h"

using namespace vemra::bs2127;

namespace {
constexpr double kTwoPi = 2 * std::numbers::pi;
}

// The designed filter equals the closed form term by term, and its spectrum is all-pass with
// the drawn phases (bins 0 and N/2 real and 1).
TEST(Decorrelation, FilterIsTheClosedFormAndAllPass) {
  for (uint32_t index : {0u, 5u, 11u}) {
    const std::vector<double> h = decorrelation_filter(index);
    ASSERT_EQ(h.size(), 512u);
    std::mt19937 random(index);
    std::vector<double> phase(256, 0.0);
    for (size_t k = 1; k < 256; ++k) phase[k] = kTwoPi * double(random()) / 4294967296.0;
    for (size_t n = 0; n < 512; ++n) {
      double sum = 0;
      for (size_t k = 1; k < 256; ++k) sum += std::cos(kTwoPi * double(k * n) / 512 + phase[k]);
      const double closed = (1 + (n % 2 ? -1.0 : 1.0) + 2 * sum) / 512;
      ASSERT_NEAR(h[n], closed, 1e-13) << index << " " << n;
    }
    for (size_t k = 0; k <= 256; ++k) {
      std::complex<double> H = 0;
      for (size_t n = 0; n < 512; ++n) H += h[n] * std::polar(1.0, -kTwoPi * double(k * n) / 512);
      EXPECT_NEAR(std::abs(H), 1.0, 1e-12) << index << " bin " << k;
      const std::complex<double> expected = k > 0 && k < 256 ? std::polar(1.0, phase[k]) : 1.0;
      EXPECT_NEAR(std::abs(H - expected), 0.0, 1e-12) << index << " bin " << k;
    }
  }
  EXPECT_NE(decorrelation_filter(0), decorrelation_filter(1));
}

// Filter indices follow the bytewise order of the names, whatever the layout's own order.
TEST(Decorrelation, IndicesFollowTheSortedNames) {
  const Layout layout = *bs2051_layout("4+7+0");
  std::vector<std::string> names;
  for (const auto& l : layout.channels) names.push_back(l.name);
  // Layout order: M+030 M-030 M+000 LFE1 M+090 M-090 M+135 M-135 U+045 U-045 U+135 U-135.
  EXPECT_EQ(decorrelation_indices(names), (std::vector<uint32_t>{2, 5, 1, 0, 3, 6, 4, 7, 8, 10, 9, 11}));
  const auto filters = decorrelation_filters(layout);
  ASSERT_EQ(filters.size(), 12u);
  EXPECT_EQ(filters[3], decorrelation_filter(0));  // LFE1 sorts first
  EXPECT_EQ(filters[1], decorrelation_filter(5));  // M-030 after every M+
}
