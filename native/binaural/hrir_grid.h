// Head-related impulse responses read from a SOFA file and sampled on a fixed
// direction grid, so that re-selecting a direction on the audio thread is a
// table lookup.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "native/binaural/head_pose.h"

namespace vemra::binaural {

// Rings of constant elevation every 5 degrees from -90 to 90; each ring holds
// directions at most 5 degrees apart, starting straight ahead.
class DirectionGrid {
 public:
  DirectionGrid();
  size_t size() const { return total_; }
  // Nearest grid point to a head-relative direction (x right, y front, z up).
  uint32_t nearest(const Vec3& head_relative) const;
  // Head-relative unit vector of grid point `index`.
  Vec3 point(uint32_t index) const;

 private:
  static constexpr int kRings = 37;
  uint32_t start_[kRings];
  uint32_t count_[kRings];
  size_t total_ = 0;
};

struct HrirSet {
  double sample_rate = 0;
  uint32_t length = 0;       // taps per response, interaural delays included
  std::vector<float> taps;   // [grid point][ear 0 left, 1 right][length]
  const float* response(uint32_t point, int ear) const { return taps.data() + (size_t(point) * 2 + ear) * length; }
};

// Reads `path` with libmysofa at `sample_rate` (the file is resampled when its
// own rate differs) and fills one left/right response per grid point.
// Returns false and sets `error` when the file cannot be used.
bool load_hrir_set(const std::string& path, double sample_rate, const DirectionGrid& grid, HrirSet& out,
                   std::string& error);

// load_hrir_set() behind a one-entry cache keyed by path, rate and the file's
// size and modification time: resampling a set takes a good part of a second,
// and mode switches reload the same set. Thread-safe; not for the audio thread.
std::shared_ptr<const HrirSet> cached_hrir_set(const std::string& path, double sample_rate, std::string& error);

}  // namespace vemra::binaural
