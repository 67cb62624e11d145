// Width, height and depth of an object in the egocentric (polar) path: a stadium-shaped spread
// of virtual sources on a fixed grid, faded into the point source for small sizes.
#pragma once
#include <span>
#include <vector>

#include "native/bs2127/point_source_panner.h"

namespace vemra::bs2127 {

class PolarExtentPanner {
 public:
  // Pans every grid direction once; the panner is copied.
  explicit PolarExtentPanner(const PointSourcePanner& panner);

  size_t channel_count() const { return panner_.channel_count(); }
  const PointSourcePanner& point_panner() const { return panner_; }

  // Gains of a source at p with width and height in degrees and depth in distance units.
  // scratch must hold 3 * channel_count() values; out holds channel_count().
  void gains(Vec3 p, double width, double height, double depth, std::span<double> out,
             std::span<double> scratch) const;

  // Width or height as seen from distance d (360 at the centre, unchanged at the loudspeakers).
  static double extent_at_distance(double extent, double distance);

  size_t grid_size() const { return grid_.size(); }

 private:
  void spread(Vec3 p, double width, double height, std::span<double> out, std::span<double> scratch) const;
  void spread_sources(Vec3 p, double width, double height, std::span<double> out) const;

  PointSourcePanner panner_;
  std::vector<Vec3> grid_;
  std::vector<double> grid_gains_;  // grid_.size() x channel_count()
};

}  // namespace vemra::bs2127
