// Per-channel sample peak and true peak (BS.1770-4 Annex 2): 4× oversampling below 96 kHz,
// 2× below 192 kHz, none above, with the 49-tap Hann-windowed sinc interpolator libebur128
// uses, so both give the same readings. Written as plain loops over blocks that the compiler
// vectorises: the interpolation is most of a loudness measurement's cost.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vemra::lufs {

class TruePeakMeter {
 public:
  TruePeakMeter(uint32_t channels, uint32_t sample_rate);

  // Feeds `frames` frames of `stride`-wide interleaved samples, channels [first, first + count).
  void add(const float* samples, size_t frames, uint32_t stride, uint32_t first, uint32_t count);
  void add_all(const float* samples, size_t frames, uint32_t stride) { add(samples, frames, stride, 0, channels_); }

  uint32_t channels() const { return channels_; }
  double sample_peak(uint32_t c) const { return c < channels_ ? sample_peak_[c] : 0.0; }
  // Never below the sample peak.
  double true_peak(uint32_t c) const;

 private:
  static constexpr size_t kBlock = 2048;
  uint32_t channels_;
  uint32_t factor_ = 1;
  uint32_t taps_per_phase_ = 1;
  std::vector<float> phase_coeffs_;  // factor × taps_per_phase, [phase][k] for x[n - k]
  std::vector<float> history_;       // channels × (taps_per_phase − 1), oldest first
  std::vector<float> work_;          // history + one block of one channel
  std::vector<double> sample_peak_;
  std::vector<double> true_peak_;
};

}  // namespace vemra::lufs
