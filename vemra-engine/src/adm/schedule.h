// Render schedule: keyframe times with one full matrix each, fine enough that linear
// interpolation between matrices follows the moving objects.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "vemra-engine/src/adm/adm_xml.h"
#include "vemra-engine/src/adm/object_params.h"
#include "vemra-engine/src/adm/routing.h"

namespace vemra::adm {

struct BedRouteList {
  uint32_t track_index;  // 1-based
  Routes routes;
};

struct Trajectory {
  uint32_t track_index;  // 1-based
  std::span<const AdmBlock> blocks;  // owned by the parsed document
  Position position;  // static position and gain
  float gain = 1;
  ObjectParams params;  // object-level data; read by the standard renderer only
};

struct ObjectKeyframe {
  BlockRenderMeta meta;
  double time = 0;
  Position position;
  float gain = 1;
};

struct ObjectState {
  Position position;
  float gain = 1;
  const BlockRenderMeta* meta = nullptr;
};

struct Schedule {
  std::vector<double> times;     // empty when not dynamic
  std::vector<float> matrices;   // times.size() x channel_count x 12
  // The share that feeds the decorrelated (diffuse) buses, shaped as matrices; empty when no
  // object is diffuse.
  std::vector<float> diffuse;
  bool is_dynamic = false;
  std::vector<float> positions;  // per visual time, per object: x, y, z
  // The visual times when they are not `times` (which may repeat a time where gains jump);
  // strictly increasing.
  std::vector<double> visual_times;
};

inline constexpr size_t kMaxKeyframes = 40000;
inline constexpr size_t kMaxSubdividedTimes = 320000;

std::vector<ObjectKeyframe> object_keyframes(const Trajectory& trajectory);
ObjectState object_state(const std::vector<ObjectKeyframe>& keyframes, double t);
std::vector<double> subdivide_pass(const std::vector<double>& times,
                                   const std::vector<std::vector<ObjectKeyframe>>& objects, double step);
Schedule build_schedule(const std::vector<BedRouteList>& beds, const std::vector<Trajectory>& trajectories,
                        uint32_t channel_count);

}  // namespace vemra::adm
