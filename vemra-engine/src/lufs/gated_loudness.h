// The BS.1770 figures of one weighted channel sum, kept as 100 ms block energies: momentary (4
// blocks) and short-term (30 blocks) at every block boundary with their maxima, integrated
// loudness gated as BS.1770-4 says, and loudness range after EBU Tech 3342 with short-term
// blocks every second — the way libebur128 computes them, so figures line up with its readings.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vemra::lufs {

class GatedLoudness {
 public:
  GatedLoudness();

  // The weighted mean square of one closed 100 ms block.
  void add_block(double energy);

  uint64_t blocks() const { return blocks_; }
  std::optional<double> momentary() const { return momentary_; }
  std::optional<double> short_term() const { return short_term_; }
  std::optional<double> momentary_max() const { return momentary_max_; }
  std::optional<double> short_term_max() const { return short_term_max_; }
  std::optional<double> integrated() const;
  // 0 LU when no short-term block passes the gates, as libebur128 answers.
  double loudness_range() const;

 private:
  std::array<double, 30> recent_{};
  uint64_t blocks_ = 0;
  std::vector<double> gating_blocks_;      // 400 ms energies every 100 ms
  std::vector<double> short_term_blocks_;  // 3 s energies every second
  std::optional<double> momentary_, short_term_;
  std::optional<double> momentary_max_, short_term_max_;
};

// LUFS of a mean square; none for silence.
std::optional<double> lufs_of_energy(double energy);

}  // namespace vemra::lufs
