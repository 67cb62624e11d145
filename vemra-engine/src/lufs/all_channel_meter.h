// BS.1770-4 loudness over every channel but the LFE, each weighted by its position: 1.41 for the
// channels between 60° and 120° azimuth below 30° elevation (the side surrounds of the engine's
// order), 1.0 for all others, heights included. K-weighting runs over all channels at once in
// plain loops the compiler vectorises; gating and range follow BS.1770-4 and EBU Tech 3342 the
// way libebur128 computes them, so the figures sit beside meter A's on the same footing.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vemra::lufs {

// Channel weights of the engine's order (0 L, 1 R, 2 C, 3 LFE, 4 Ls, 5 Rs, 6 Lrs, 7 Rrs, 8..11
// heights). With `surround_rear_first` the side pair sits at 6/7 and the rear pair at 4/5.
std::array<double, 12> all_channel_weights(uint32_t channels, bool surround_rear_first);

class AllChannelMeter {
 public:
  static constexpr uint32_t kMaxChannels = 12;

  AllChannelMeter(uint32_t channels, uint32_t sample_rate, const std::array<double, 12>& weights);

  // `samples` holds frames × channels interleaved floats.
  void add(const float* samples, size_t frames);

  std::optional<double> integrated() const;
  std::optional<double> loudness_range() const;
  std::optional<double> momentary_max() const { return momentary_max_; }
  std::optional<double> short_term_max() const { return short_term_max_; }

 private:
  void close_block();

  uint32_t channels_;
  size_t block_frames_;
  // Two biquads per channel (pre-filter shelf, then RLB high-pass), direct form II transposed.
  std::array<double, 5> shelf_{};
  std::array<double, 5> highpass_{};
  alignas(64) std::array<double, kMaxChannels> weight_{};
  alignas(64) std::array<double, kMaxChannels> s1a_{}, s1b_{}, s2a_{}, s2b_{};
  alignas(64) std::array<double, kMaxChannels> sum_{};  // K-weighted squares of the open block
  size_t frames_in_block_ = 0;

  // Weighted mean squares of the closed 100 ms blocks, the last 30 of them.
  std::array<double, 30> recent_{};
  uint64_t blocks_ = 0;
  std::vector<double> gating_blocks_;      // 400 ms energies every 100 ms
  std::vector<double> short_term_blocks_;  // 3 s energies every second
  std::optional<double> momentary_max_;
  std::optional<double> short_term_max_;
};

}  // namespace vemra::lufs
