// The accumulator against the EBU Tech 3341 / 3342 test signals (synthesised) and FFmpeg's
// ebur128 filter as an independent cross-check.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "vemra-engine/src/lufs/lufs_state.h"
#include "vemra-engine/src/lufs/true_peak.h"

namespace vemra::lufs {
namespace {

constexpr uint32_t kRate = 48000;

// A tone at `dbfs` on the channels set in `mask`; a 10 ms fade-in keeps the true peak honest.
std::vector<float> tone(double seconds, uint32_t channels, uint32_t mask, double dbfs, double freq = 1000,
                        double phase = 0, bool fade = true) {
  size_t frames = size_t(seconds * kRate);
  std::vector<float> out(frames * channels, 0.0f);
  double amp = std::pow(10.0, dbfs / 20.0);
  size_t fade_frames = fade ? kRate / 100 : 0;
  for (size_t f = 0; f < frames; ++f) {
    double g = f < fade_frames ? double(f) / fade_frames : 1.0;
    float v = float(amp * g * std::sin(2 * M_PI * freq * double(f) / kRate + phase));
    for (uint32_t c = 0; c < channels; ++c)
      if (mask & (1u << c)) out[f * channels + c] = v;
  }
  return out;
}

void append(std::vector<float>& a, const std::vector<float>& b) { a.insert(a.end(), b.begin(), b.end()); }

// Feeds like the loudness worker does: drains of up to 8192 frames.
LufsSnapshot measure(const std::vector<float>& x, uint32_t channels, size_t chunk = 8192) {
  LufsState s;
  size_t frames = x.size() / channels;
  for (size_t f = 0; f < frames; f += chunk) {
    size_t n = std::min(chunk, frames - f);
    EXPECT_TRUE(s.ingest(x.data() + f * channels, n, channels, kRate));
  }
  return s.snapshot();
}

struct LoudnessCase {
  const char* name;
  std::vector<std::pair<double, double>> segments;  // (seconds, dBFS) on L and R
  double integrated;
};

TEST(LufsReference, Tech3341IntegratedStereoCases) {
  const std::vector<LoudnessCase> cases = {
      {"case 1", {{20, -23}}, -23},
      {"case 2", {{20, -33}}, -33},
      {"case 3", {{10, -36}, {60, -23}, {10, -36}}, -23},
      {"case 4", {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, -23},
      {"case 5", {{20.1, -26}, {20.1, -20}, {20.1, -26}}, -23},
  };
  for (const auto& c : cases) {
    std::vector<float> x;
    for (auto [sec, db] : c.segments) append(x, tone(sec, 2, 0x3, db, 1000, 0, false));
    auto snap = measure(x, 2);
    ASSERT_TRUE(snap.integrated) << c.name;
    EXPECT_NEAR(*snap.integrated, c.integrated, 0.1) << c.name;
    EXPECT_FALSE(snap.integrated_rerender_5_1) << c.name;
  }
}

TEST(LufsReference, Tech3341SteadyToneMomentaryShortTermAndMaxima) {
  auto snap = measure(tone(20, 2, 0x3, -23), 2, 4800);
  ASSERT_TRUE(snap.momentary && snap.short_term && snap.momentary_max && snap.short_term_max);
  EXPECT_NEAR(*snap.momentary, -23, 0.1);
  EXPECT_NEAR(*snap.short_term, -23, 0.1);
  EXPECT_NEAR(*snap.momentary_max, -23, 0.1);
  EXPECT_NEAR(*snap.short_term_max, -23, 0.1);
}

TEST(LufsReference, Tech3341FiveChannelCase6) {
  // L R at -28 dBFS, C at -24, Ls Rs at -30, LFE silent: -23 LUFS.
  std::vector<float> x = tone(20, 6, 0x3, -28);
  auto c = tone(20, 6, 0x4, -24);
  auto s = tone(20, 6, 0x30, -30);
  for (size_t i = 0; i < x.size(); ++i) x[i] += c[i] + s[i];
  auto snap = measure(x, 6);
  ASSERT_TRUE(snap.integrated && snap.integrated_rerender_5_1);
  EXPECT_NEAR(*snap.integrated, -23, 0.1);
  EXPECT_NEAR(*snap.integrated_rerender_5_1, -23, 0.1);
}

TEST(LufsReference, Tech3341TruePeakCases15To19) {
  struct Case {
    double freq, phase_deg, amplitude, dbtp;
  };
  // 48 kHz: fs/4, fs/6, fs/8 tones at the phases of the standard's cases 15 to 19.
  const Case cases[] = {{12000, 0, 0.5, -6.0}, {12000, 45, 0.5, -6.0}, {8000, 60, 0.5, -6.0},
                        {6000, 67.5, 0.5, -6.0}, {12000, 45, 1.41, 3.0}};
  for (const auto& c : cases) {
    std::vector<float> x = tone(1.0, 2, 0x3, 20 * std::log10(c.amplitude), c.freq, c.phase_deg * M_PI / 180.0);
    auto snap = measure(x, 2);
    ASSERT_TRUE(snap.true_peak_db) << c.freq;
    // Tolerance of Tech 3341 for true peak: +0.2 / -0.4 dB.
    EXPECT_LE(*snap.true_peak_db, c.dbtp + 0.2) << c.freq << " " << c.phase_deg;
    EXPECT_GE(*snap.true_peak_db, c.dbtp - 0.4) << c.freq << " " << c.phase_deg;
    ASSERT_EQ(snap.true_peak_per_channel.size(), 2u);
    EXPECT_GE(*snap.true_peak_db, *snap.sample_peak_db);
  }
}

TEST(LufsReference, Tech3342LoudnessRangeCases1To4) {
  struct Case {
    std::vector<std::pair<double, double>> segments;
    double lra;
  };
  const Case cases[] = {
      {{{20, -20}, {20, -30}}, 10},
      {{{20, -20}, {20, -15}}, 5},
      {{{20, -40}, {20, -20}}, 20},
      {{{20, -50}, {20, -35}, {20, -20}, {20, -35}, {20, -50}}, 15},
  };
  for (const auto& c : cases) {
    std::vector<float> x;
    for (auto [sec, db] : c.segments) append(x, tone(sec, 2, 0x3, db, 1000, 0, false));
    auto snap = measure(x, 2);
    ASSERT_TRUE(snap.loudness_range);
    EXPECT_NEAR(*snap.loudness_range, c.lra, 1.0);
  }
}

// The maxima come from 100 ms block energies; they must equal a meter queried after every
// 100 ms of programme.
TEST(LufsReference, MaximaEqualQueryingEveryHundredMilliseconds) {
  std::vector<float> x;
  append(x, tone(1.3, 12, 0x37, -30));
  append(x, tone(0.7, 12, 0x37, -12, 440));
  append(x, tone(2.9, 12, 0x37, -25, 2000));
  append(x, test::noise(size_t(3.3 * kRate), 12, 0.2, 7));
  append(x, tone(1.1, 12, 0x37, -60));
  const uint32_t ch = 12;
  size_t frames = x.size() / ch;

  ebur128_state* ref = ebur128_init(ch, kRate, EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA);
  const int map[12] = {1, 2, 3, 0, 4, 5, 0, 0, 0, 0, 0, 0};
  for (uint32_t c = 0; c < ch; ++c) ebur128_set_channel(ref, c, map[c]);
  double m_max = -HUGE_VAL, s_max = -HUGE_VAL;
  for (size_t f = 0; f + 4800 <= frames; f += 4800) {
    ebur128_add_frames_float(ref, x.data() + f * ch, 4800);
    double m, s;
    ebur128_loudness_momentary(ref, &m);
    ebur128_loudness_shortterm(ref, &s);
    m_max = std::max(m_max, m);
    s_max = std::max(s_max, s);
  }
  double ref_i = 0, ref_lra = 0;
  ebur128_loudness_global(ref, &ref_i);
  ebur128_loudness_range(ref, &ref_lra);
  ebur128_destroy(&ref);

  for (size_t chunk : {size_t(1024), size_t(8192), size_t(3000)}) {
    auto snap = measure(x, ch, chunk);
    ASSERT_TRUE(snap.momentary_max && snap.short_term_max);
    EXPECT_NEAR(*snap.momentary_max, m_max, 1e-9) << chunk;
    EXPECT_NEAR(*snap.short_term_max, s_max, 1e-9) << chunk;
    // A 7.1.4 programme: meter A measures the bed's L R C Ls Rs as BS.1770 weights them.
    EXPECT_NEAR(*snap.integrated, ref_i, 1e-9) << chunk;
    EXPECT_NEAR(*snap.loudness_range, ref_lra, 1e-9) << chunk;
  }
}

// The peak meter gives libebur128's readings at every oversampling factor (4×, 2×, none).
TEST(LufsReference, PeakMeterMatchesLibebur128) {
  for (uint32_t rate : {44100u, 48000u, 96000u, 192000u}) {
    const uint32_t ch = 3;
    const size_t frames = rate * 2;
    std::vector<float> x(frames * ch);
    auto n = test::noise(frames, 1, 0.3, rate);
    for (size_t f = 0; f < frames; ++f) {
      x[f * ch] = n[f];
      x[f * ch + 1] = float(0.5 * std::sin(2 * M_PI * (rate / 4.0) * double(f) / rate + M_PI / 4));
      x[f * ch + 2] = f % 1000 < 3 ? 0.9f : 0.0f;  // isolated bursts ring between samples
    }
    ebur128_state* ref = ebur128_init(ch, rate, EBUR128_MODE_TRUE_PEAK);
    TruePeakMeter ours(ch, rate);
    for (size_t f = 0; f < frames; f += 3001) {  // odd chunks cross block boundaries
      size_t k = std::min<size_t>(3001, frames - f);
      ebur128_add_frames_float(ref, x.data() + f * ch, k);
      ours.add_all(x.data() + f * ch, k, ch);
    }
    for (uint32_t c = 0; c < ch; ++c) {
      double tp = 0, sp = 0;
      ebur128_true_peak(ref, c, &tp);
      ebur128_sample_peak(ref, c, &sp);
      EXPECT_NEAR(ours.true_peak(c), tp, 1e-6 * tp) << rate << " " << c;
      EXPECT_EQ(ours.sample_peak(c), sp) << rate << " " << c;
    }
    ebur128_destroy(&ref);
  }
}

// FFmpeg's summary: "I: -23.0 LUFS", "LRA: 5.2 LU", "Peak: -1.2 dBFS".
struct FfmpegSummary {
  double integrated = NAN, lra = NAN, peak = NAN;
};
FfmpegSummary run_ffmpeg(const test::fs::path& wav) {
  std::string cmd = "ffmpeg -hide_banner -nostats -i '" + wav.string() +
                    "' -af ebur128=peak=true -f null - 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  FfmpegSummary s;
  auto tail = out.substr(out.rfind("Summary:") == std::string::npos ? 0 : out.rfind("Summary:"));
  std::smatch m;
  if (std::regex_search(tail, m, std::regex(R"(I:\s+(-?[0-9.]+) LUFS)"))) s.integrated = std::stod(m[1]);
  if (std::regex_search(tail, m, std::regex(R"(LRA:\s+(-?[0-9.]+) LU)"))) s.lra = std::stod(m[1]);
  if (std::regex_search(tail, m, std::regex(R"(Peak:\s+(-?[0-9.]+) dBFS)"))) s.peak = std::stod(m[1]);
  return s;
}

TEST(LufsReference, AgreesWithFfmpegOnStereoAndFivePointOne) {
  test::TempDir dir;
  struct Case {
    uint16_t channels;
    uint32_t mask;
  };
  for (auto c : {Case{2, 0x3}, Case{6, 0x60F}}) {
    // A programme with level changes and a loud passage: noise and tones mixed.
    std::vector<float> x;
    append(x, test::noise(size_t(6 * kRate), c.channels, 0.05, 3));
    auto t = tone(8, c.channels, 0x3F, -18, 700);
    auto n = test::noise(size_t(8 * kRate), c.channels, 0.1, 5);
    for (size_t i = 0; i < t.size(); ++i) t[i] += n[i];
    append(x, t);
    append(x, tone(6, c.channels, 0x37, -30, 300));
    // Programme-like spectrum: white noise has energy up to Nyquist, where oversampling
    // peak meters legitimately disagree; a gentle low-pass keeps the comparison meaningful.
    std::vector<float> state(c.channels, 0.0f);
    for (size_t f = 0; f < x.size() / c.channels; ++f)
      for (uint16_t ch = 0; ch < c.channels; ++ch) {
        float& v = x[f * c.channels + ch];
        state[ch] += 0.35f * (v - state[ch]);
        v = state[ch] * (ch == 3 && c.channels == 6 ? 0.25f : 1.0f);  // quiet LFE
      }
    test::WavSpec spec;
    spec.channels = c.channels;
    spec.sample_rate = kRate;
    spec.bits = 32;
    spec.is_float = true;
    spec.extensible = c.channels > 2;
    spec.channel_mask = c.mask;
    auto path = test::write_wav(dir / ("x" + std::to_string(c.channels) + ".wav"), spec, x);
    auto ff = run_ffmpeg(path);
    if (std::isnan(ff.integrated)) GTEST_SKIP() << "ffmpeg gave no summary";
    auto snap = measure(x, c.channels);
    ASSERT_TRUE(snap.integrated && snap.loudness_range && snap.true_peak_db);
    EXPECT_NEAR(*snap.integrated, ff.integrated, 0.1) << c.channels;
    EXPECT_NEAR(*snap.loudness_range, ff.lra, 0.2) << c.channels;
    EXPECT_NEAR(*snap.true_peak_db, ff.peak, 0.2) << c.channels;
  }
}

}  // namespace
}  // namespace vemra::lufs
