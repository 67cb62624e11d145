#include "vemra-engine/src/lufs/true_peak.h"

#include <algorithm>
#include <cmath>

namespace vemra::lufs {
namespace {

// One phase of the interpolator over a block: the largest |y| of y[i] = Σ g[k] x[i − k],
// accumulated tap by tap so that every pass is a plain vectorisable loop.
float phase_peak(const float* x, size_t n, const float* g, size_t taps, float* acc) {
  std::fill_n(acc, n, 0.0f);
  for (size_t k = 0; k < taps; ++k) {
    const float gk = g[k];
    if (gk == 0.0f) continue;
    const float* xs = x - k;
    for (size_t i = 0; i < n; ++i) acc[i] += gk * xs[i];
  }
  float peak = 0;
  for (size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(acc[i]));
  return peak;
}

}  // namespace

TruePeakMeter::TruePeakMeter(uint32_t channels, uint32_t rate)
    : channels_(channels), sample_peak_(channels, 0.0), true_peak_(channels, 0.0) {
  factor_ = rate < 96000 ? 4 : rate < 192000 ? 2 : 1;
  acc_.assign(kBlock, 0.0f);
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
        float tp = 0;
        for (uint32_t f = 0; f < factor_; ++f)
          tp = std::max(tp, phase_peak(x, n, phase_coeffs_.data() + size_t(f) * taps_per_phase_, taps_per_phase_,
                                       acc_.data()));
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
