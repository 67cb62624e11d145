// K-weighting (BS.1770-4 pre-filter and RLB curve) of up to 12 interleaved channels at once, summed
// into 100 ms blocks: per channel, plus the two surround sums of the 5.1 fold (K-weighting is
// linear, so the fold of the weighted channels is the weighting of the fold). Every figure of a
// measurement is a weighted sum of these block sums, so the samples are filtered once. The filter
// is libebur128's fourth-order form with its coefficients, so the block sums equal its readings.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace vemra::lufs {

inline constexpr uint32_t kKChannels = 12;

struct BlockSums {
  std::array<double, kKChannels> channel{};  // Σ y² per channel
  double fold_left = 0, fold_right = 0;      // Σ y² of the fold's Ls and Rs
  size_t frames = 0;
};

// Weight per channel for a figure; 0 leaves a channel out.
using ChannelWeights = std::array<double, kKChannels>;

// Meter A: L R C at 1.0, the side surround pair at 1.41 (positions 4/5, or 6/7 rear-first).
ChannelWeights bed_weights(uint32_t channels, bool surround_rear_first);
// Every channel but the LFE (position 3): the side surround pair at 1.41, all others at 1.0.
ChannelWeights all_channel_weights(uint32_t channels, bool surround_rear_first);

// Weighted mean square of a block; the fold's is L R C at 1.0 plus its surrounds at 1.41.
double block_energy(const BlockSums& sums, const ChannelWeights& weights, size_t block_frames);
double fold_block_energy(const BlockSums& sums, size_t block_frames);

class KWeighting {
 public:
  KWeighting(uint32_t channels, uint32_t sample_rate);

  uint32_t channels() const { return channels_; }
  size_t block_frames() const { return block_frames_; }

  // Filters `frames` frames of `channels` interleaved samples; calls `on_block(sums)` at every
  // 100 ms boundary, then starts the next block.
  template <typename OnBlock>
  void add(const float* samples, size_t frames, OnBlock&& on_block) {
    size_t done = 0;
    while (done < frames) {
      const size_t n = std::min(frames - done, block_frames_ - open_.frames);
      filter(samples + done * channels_, n);
      done += n;
      if (open_.frames == block_frames_) {
        on_block(static_cast<const BlockSums&>(open_));
        close_block();
      }
    }
  }

  // The block being filled (for readings before the first block closes).
  const BlockSums& open_block() const { return open_; }

 private:
  void filter(const float* samples, size_t frames);
  void close_block();

  uint32_t channels_;
  size_t block_frames_;
  std::array<double, 5> a_{}, b_{};
  // Filter state v1..v4 per channel, laid out so each is one run over the channels.
  alignas(64) std::array<std::array<double, kKChannels>, 4> v_{};
  BlockSums open_;
};

}  // namespace vemra::lufs
