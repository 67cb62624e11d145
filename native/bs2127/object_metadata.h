// The audioBlockFormat and audioObject fields that object gain calculation reads, with ADM defaults.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "native/bs2127/screen.h"

namespace vemra::bs2127 {

// An exact time in seconds, num/den with den > 0 (ADM times are decimal or sample counts).
struct Time {
  int64_t num = 0;
  int64_t den = 1;
  double seconds() const { return double(num) / double(den); }
};

struct PolarPosition {
  double azimuth = 0, elevation = 0, distance = 1;
};
struct CartesianPosition {
  double x = 0, y = 1, z = 0;
};
using Position = std::variant<PolarPosition, CartesianPosition>;

// Values as written; only "left"/"right" (horizontal) and "top"/"bottom" (vertical) lock anything.
struct ScreenEdgeLock {
  std::string horizontal, vertical;
  bool present() const { return !horizontal.empty() || !vertical.empty(); }
};

struct ChannelLock {
  std::optional<double> max_distance;
};

struct ObjectDivergence {
  double value = 0;
  std::optional<double> azimuth_range;   // degrees, egocentric blocks
  std::optional<double> position_range;  // cube units, allocentric blocks
};

struct CartesianZone {
  double min_x = -1, min_y = -1, min_z = -1, max_x = 1, max_y = 1, max_z = 1;
};
struct PolarZone {
  double min_elevation = -90, max_elevation = 90, min_azimuth = -180, max_azimuth = 180;
};
using ExclusionZone = std::variant<CartesianZone, PolarZone>;

struct ObjectBlock {
  Position position;
  ScreenEdgeLock screen_edge_lock;
  bool cartesian = false;  // chooses the allocentric path, whatever the position's form
  double width = 0, height = 0, depth = 0;
  double gain = 1;
  double diffuse = 0;
  std::optional<ChannelLock> channel_lock;
  std::optional<ObjectDivergence> divergence;
  bool screen_ref = false;
  std::vector<ExclusionZone> zone_exclusion;

  std::optional<Time> rtime, duration;
  bool jump_position = false;
  std::optional<Time> interpolation_length;
};

// Object-level data that applies to every block.
struct ObjectContext {
  std::optional<Screen> reference_screen;  // the programme's; the default screen when absent
  double gain = 1;
  bool mute = false;
  std::optional<Position> position_offset;
  // Documents of BS.2076-2 or later default a missing divergence azimuthRange to 0, older ones to 45.
  bool bs2076_2_or_later = false;
  std::optional<Time> start, duration;
};

}  // namespace vemra::bs2127
