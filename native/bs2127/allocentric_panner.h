// Allocentric (cube) panning: the separable point panner and the extent panner over a grid of the
// room, for objects whose positions are points in the loudspeaker cube.
#pragma once
#include <array>
#include <span>
#include <vector>

#include "native/bs2127/geometry.h"

namespace vemra::bs2127 {

class AllocentricPanner {
 public:
  // Loudspeaker cube positions (excluded loudspeakers already removed).
  explicit AllocentricPanner(std::vector<Vec3> speakers);

  size_t channel_count() const { return speakers_.size(); }

  // Zero-size source: product of per-axis pairwise sine/cosine pans. Unit norm.
  void point_gains(Vec3 p, std::span<double> out) const;

  // Source with sizes along X, Y and Z (0..1 each, ADM width/height/depth in that order).
  // scratch must hold 8 * channel_count() values.
  void extent_gains(Vec3 p, Vec3 size, std::span<double> out, std::span<double> scratch) const;

 private:
  static constexpr int kNx = 40, kNy = 40;
  double axis_gain(int axis, size_t c, double v) const;

  std::vector<Vec3> speakers_;
  int nz_ = 20;
  int dims_ = 0;             // axes along which the loudspeakers differ
  bool has_floor_ = false;   // Z takes three or more values: the grid covers the lower half too
  double grid_z_lo_ = 0;
  // Logarithms of the per-speaker axis gains at every grid value (computed once; -inf for 0),
  // so that (gain * weight)^P is one exp per term. The Z table includes the grid's cosine taper.
  // Loudspeakers of one row share their X gains (and of one plane their Y gains): identical rows
  // are stored once, with the range where they are not zero.
  struct AxisTable {
    int count = 0;
    std::vector<double> rows;       // unique rows x count
    std::vector<int> first, last;   // per unique row: non-zero index range (first > last: all zero)
    std::vector<size_t> row_of;     // per loudspeaker
  };
  AxisTable ax_, ay_, az_;
  static AxisTable make_table(const std::vector<std::vector<double>>& per_speaker);
};

}  // namespace vemra::bs2127
