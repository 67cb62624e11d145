// A render plan as the compare track and the track seam hold it: a static matrix from source
// channels to the twelve-slot bed and an optional keyframed schedule, copied from the caller.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vemra::compare {

inline constexpr uint32_t kBedSlots = 12;
inline constexpr uint32_t kMaxPlanChannels = 128;

struct PlanRecord {
  std::vector<float> matrix;      // channels × 12
  uint32_t channels = 0;
  std::vector<double> times;      // keyframe times in seconds; empty without a schedule
  std::vector<float> matrices;    // keyframes × schedule_channels × 12
  uint32_t keyframes = 0;
  uint32_t schedule_channels = 0; // 0 without a schedule
  std::vector<float> work0, work1;  // gains at both ends of a callback; written by the callback only

  bool has_schedule() const { return keyframes >= 2; }
};

// The arrays a caller hands over, with their declared lengths.
struct PlanArrays {
  const float* matrix = nullptr;
  uint32_t channels = 0;
  const double* times = nullptr;
  const float* matrices = nullptr;
  uint32_t keyframes = 0;  // 0: matrix only
  size_t matrix_len = 0, times_len = 0, matrices_len = 0;
};

// Checks and copies `in`: 0 with *out set; -1 a null matrix, channels outside 1..128, one
// keyframe, or keyframes without times or matrices; -9 an array shorter than declared;
// -4 out of memory.
int validate_plan_arrays(const PlanArrays& in);
int copy_plan_record(const PlanArrays& in, std::unique_ptr<PlanRecord>* out);

}  // namespace vemra::compare
