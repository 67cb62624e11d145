#include "vemra-engine/src/lufs/true_peak.h"
#include "vemra-engine/src/lufs/simd_clones.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vemra::lufs {
namespace {

// One phase of the interpolator over a block: the largest |y| of y[i] = Σ g[k] x[i − k], each y
// summed in registers with the taps unrolled, so the loop runs over i in vector lanes. The peak
// is kept as the bits of |y|, whose integer order is the order of the values and whose maximum
// vectorises where a float maximum would not.
template <uint32_t Taps>
[[gnu::always_inline]] inline uint32_t phase_peak_bits(const float* x, size_t n, const float* g) {
  uint32_t peak = 0;
  for (size_t i = 0; i < n; ++i) {
    float y = 0.0f;
    for (uint32_t k = 0; k < Taps; ++k) y += g[k] * x[i - k];
    peak = std::max(peak, std::bit_cast<uint32_t>(y) & 0x7FFFFFFFu);
  }
  return peak;
}

[[gnu::always_inline]] inline uint32_t phase_peak_bits_any(const float* x, size_t n, const float* g, uint32_t taps) {
  uint32_t peak = 0;
  for (size_t i = 0; i < n; ++i) {
    float y = 0.0f;
    for (uint32_t k = 0; k < taps; ++k) y += g[k] * x[i - k];
    peak = std::max(peak, std::bit_cast<uint32_t>(y) & 0x7FFFFFFFu);
  }
  return peak;
}

// The largest |y| over every phase of one block; one clone per instruction set, picked at load.
VEMRA_SIMD_CLONES
float block_true_peak(const float* x, size_t n, const float* coeffs, uint32_t factor, uint32_t taps) {
  uint32_t peak = 0;
  for (uint32_t f = 0; f < factor; ++f) {
    const float* g = coeffs + size_t(f) * taps;
    uint32_t p;
    if (taps == 13) p = phase_peak_bits<13>(x, n, g);       // 4x below 96 kHz
    else if (taps == 25) p = phase_peak_bits<25>(x, n, g);  // 2x below 192 kHz
    else p = phase_peak_bits_any(x, n, g, taps);
    peak = std::max(peak, p);
  }
  return std::bit_cast<float>(peak);
}

}  // namespace

TruePeakMeter::TruePeakMeter(uint32_t channels, uint32_t rate)
    : channels_(channels), sample_peak_(channels, 0.0), true_peak_(channels, 0.0) {
  factor_ = rate < 96000 ? 4 : rate < 192000 ? 2 : 1;
  if (factor_ == 1) {
    work_.assign(kBlock, 0.0f);
    return;
  }
  const uint32_t taps = 49;
  taps_per_phase_ = (taps + factor_ - 1) / factor_;
  phase_coeffs_.assign(size_t(factor_) * taps_per_phase_, 0.0f);
  for (uint32_t j = 0; j < taps; ++j) {
    const double m = double(j) - double(taps - 1) / 2.0;
    double c = 1.0;
    if (std::fabs(m) > 1e-6) c = std::sin(m * M_PI / factor_) / (m * M_PI / factor_);
    c *= 0.5 * (1 - std::cos(2 * M_PI * j / (taps - 1)));
    if (std::fabs(c) > 1e-6) phase_coeffs_[size_t(j % factor_) * taps_per_phase_ + j / factor_] = float(c);
  }
  history_.assign(size_t(channels) * (taps_per_phase_ - 1), 0.0f);
  work_.assign(taps_per_phase_ - 1 + kBlock, 0.0f);
}

void TruePeakMeter::add(const float* samples, size_t frames, uint32_t stride, uint32_t first, uint32_t count) {
  const size_t h = taps_per_phase_ - 1;
  for (uint32_t c = first; c < first + count && c < channels_; ++c) {
    for (size_t done = 0; done < frames;) {
      const size_t n = std::min(kBlock, frames - done);
      float* x = work_.data() + h;  // x[-h .. n-1]
      std::copy_n(history_.data() + size_t(c) * h, h, work_.data());
      float sp = 0;
      for (size_t i = 0; i < n; ++i) {
        const float v = samples[(done + i) * stride + c];
        x[i] = v;
        sp = std::max(sp, std::fabs(v));
      }
      sample_peak_[c] = std::max(sample_peak_[c], double(sp));
      if (factor_ > 1) {
        const float tp = block_true_peak(x, n, phase_coeffs_.data(), factor_, taps_per_phase_);
        true_peak_[c] = std::max(true_peak_[c], double(tp));
      }
      std::copy_n(x + n - h, h, history_.data() + size_t(c) * h);
      done += n;
    }
  }
}

double TruePeakMeter::true_peak(uint32_t c) const {
  if (c >= channels_) return 0.0;
  return std::max(true_peak_[c], sample_peak_[c]);
}

}  // namespace vemra::lufs
