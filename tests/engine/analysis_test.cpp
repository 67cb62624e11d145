// The analysis text: correlation, bands and their table.
#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdlib>

#include "native/engine/analysis_ring.h"
#include "tests/engine/harness.h"

namespace vemra::engine::test {
namespace {

std::string analysis_text(analysis_ring& a) {
  char* t = analysis_ring_build_json(a);
  std::string s = t;
  free(t);
  return s;
}

void push_stereo(analysis_ring& a, const std::function<float(uint32_t)>& l, const std::function<float(uint32_t)>& r,
                 uint32_t frames) {
  std::vector<float> v;
  for (uint32_t k = 0; k < frames; ++k) {
    v.push_back(l(k));
    v.push_back(r(k));
    v.push_back(99.0f);  // a third channel the ring must ignore
  }
  a.push(v.data(), frames, 3);
}

TEST(Analysis, BandTableAt48k) {
  analysis_ring a;
  ASSERT_TRUE(analysis_ring_alloc(a, 48000));
  EXPECT_EQ(a.band_lo[0], 1u);
  EXPECT_EQ(a.band_hi[0], 2u);
  EXPECT_EQ(a.band_lo[30], 1365u);
  EXPECT_EQ(a.band_hi[30], 1706u);  // bins 1365 … 1705
  for (uint32_t b = 0; b < kAnalysisBands; ++b) EXPECT_GT(a.band_hi[b], a.band_lo[b]);
}

TEST(Analysis, CorrelationAndBands) {
  struct Case {
    const char* name;
    std::function<float(uint32_t)> l, r;
    const char* correlation;
  };
  auto tone = [](uint32_t k) { return float(0.5 * std::sin(2 * M_PI * 1000.0 * k / 48000.0)); };
  const Case cases[] = {
      {"identical", tone, tone, "\"correlation\":1.0000,"},
      {"inverted", tone, [&](uint32_t k) { return -tone(k); }, "\"correlation\":-1.0000,"},
      {"silence", [](uint32_t) { return 0.0f; }, [](uint32_t) { return 0.0f; }, "\"correlation\":null,"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    analysis_ring a;
    ASSERT_TRUE(analysis_ring_alloc(a, 48000));
    push_stereo(a, tc.l, tc.r, 3000);
    EXPECT_EQ(analysis_text(a), R"({"correlation":null,"bands":null,"sr":48000})");  // fewer than 4096
    push_stereo(a, tc.l, tc.r, 6000);  // more than the ring holds overall
    const std::string t = analysis_text(a);
    EXPECT_NE(t.find(tc.correlation), std::string::npos) << t;
    EXPECT_NE(t.find("],\"sr\":48000}"), std::string::npos) << t;
    // 31 values
    size_t open = t.find("\"bands\":["), close = t.find(']', open);
    std::string bands = t.substr(open + 9, close - open - 9);
    EXPECT_EQ(std::count(bands.begin(), bands.end(), ','), 30) << t;
    if (std::string(tc.name) == "silence") {
      EXPECT_EQ(bands.find_first_not_of("-80.0,"), std::string::npos) << bands;
    } else if (std::string(tc.name) == "identical") {
      // The loudest band holds 1 kHz: band 17 spans 883 … 1104 Hz.
      std::vector<double> v;
      for (size_t p = 0; p < bands.size();) {
        v.push_back(std::stod(bands.substr(p)));
        p = bands.find(',', p);
        if (p == std::string::npos) break;
        ++p;
      }
      ASSERT_EQ(v.size(), 31u);
      EXPECT_EQ(std::max_element(v.begin(), v.end()) - v.begin(), 17);
    } else {
      // Mid of L = −R is silence.
      EXPECT_EQ(bands.find_first_not_of("-80.0,"), std::string::npos) << bands;
    }
  }
}

TEST(Analysis, SpectrumScaleMatchesTwiceThePlainDft) {
  analysis_ring a;
  ASSERT_TRUE(analysis_ring_alloc(a, 48000));
  // A unit sine exactly on bin 100, windowed: the Hann window's bin gain is 0.8165 × 0.5.
  auto s = [](uint32_t k) { return float(std::sin(2 * M_PI * 100.0 * k / 4096.0)); };
  push_stereo(a, s, s, 4096);
  char* t = analysis_ring_build_json(a);
  free(t);
  const double window_gain = 0.8165 * 0.5;
  EXPECT_NEAR(a.power[100] / (4096.0 * 4096.0), window_gain * window_gain, 1e-3);
}

TEST(Analysis, ThroughTheEngineAfterPlaying) {
  TempDir dir;
  auto src = vemra::test::sine(6000, 2, 48000, 440, 0.5);
  auto c = manual_context(write_float_wav(dir, "sine.wav", 2, 48000, src), 6000);
  ASSERT_TRUE(c);
  char* t = atmos2_get_analysis_json(c.get());
  EXPECT_STREQ(t, R"({"correlation":null,"bands":null,"sr":48000})");
  free(t);
  pull(c.get(), 5000, 2);
  t = atmos2_get_analysis_json(c.get());
  EXPECT_EQ(std::string(t).rfind(R"({"correlation":1.0000,"bands":[)", 0), 0u) << t;
  free(t);
}

}  // namespace
}  // namespace vemra::engine::test
