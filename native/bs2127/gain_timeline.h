// Object gains over time, to the sample: each block's gains hold from its start, and a block that
// continues the previous one ramps linearly from the previous gains over its interpolation length.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "native/bs2127/object_metadata.h"

namespace vemra::bs2127 {

class GainTimeline {
 public:
  // blocks in document order with the gains computed for each (all the same length). Errors name
  // the block (1-based) whose timing is unusable.
  static std::variant<GainTimeline, std::string> build(const std::vector<ObjectBlock>& blocks,
                                                       std::vector<std::vector<double>> gains,
                                                       const ObjectContext& object, uint32_t sample_rate);

  size_t channel_count() const { return width_; }

  // Gains applied to sample n of the object's track (zeros outside every block).
  void gains_at(int64_t n, std::span<double> out) const;

  // out[c][k] += in[k] * gain_c(first_sample + k). No allocation, no locking.
  void render(const float* in, size_t frames, int64_t first_sample, float* const* out) const;

 private:
  struct Segment {
    int64_t begin;       // first sample of the block
    int64_t ramp_end;    // first sample after the ramp (== begin when there is none)
    int64_t end;         // first sample after the block
    double s0, span;     // ramp weight of sample n: (n - s0) / span
    int from, to;        // indices into gains_; from < 0 when there is no ramp
  };
  const Segment* segment_at(int64_t n) const;
  double gain(const Segment& s, size_t c, int64_t n) const;

  size_t width_ = 0;
  std::vector<std::vector<double>> gains_;
  std::vector<Segment> segments_;
};

}  // namespace vemra::bs2127
