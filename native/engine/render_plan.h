// Render plans: a static matrix and/or a keyframed schedule from source channels to the
// twelve-slot bed, and the per-call rendering both paths do in the callback.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "native/rt/callback_epoch.h"

namespace vemra::engine {

inline constexpr uint32_t kBedChannels = 12;

struct StaticMatrix {
  std::vector<float> gains;  // channels × 12
  uint32_t channels = 0;
};

struct Schedule {
  std::vector<double> times;     // increasing keyframe times in seconds; a time given twice is a jump
  std::vector<float> matrices;   // keyframes × channels × 12
  uint32_t keyframes = 0;
  uint32_t channels = 0;
  // Gains at the start of the span being rendered, and their change per frame. Written only
  // by the render callback.
  std::vector<float> work0, work1;
};

class DiffusePath;

// One immutable-once-published plan. Parts are shared so installing a matrix keeps the
// schedule (and vice versa) without copying it.
struct RenderPlan {
  std::shared_ptr<const StaticMatrix> matrix;
  std::shared_ptr<Schedule> schedule;
  std::shared_ptr<DiffusePath> diffuse;  // decorrelated share, with the matrix or schedule above
};

// A schedule's arrays as the renderer reads them; the plans of the compare track and the track
// seam hold the same arrays in their own record.
struct ScheduleView {
  const double* times = nullptr;
  const float* matrices = nullptr;
  uint32_t keyframes = 0;
  uint32_t channels = 0;
  float* work0 = nullptr;
  float* work1 = nullptr;
};

// The first keyframe after time t (keyframes when there is none).
inline uint32_t next_keyframe(const ScheduleView& s, double t) {
  return uint32_t(std::upper_bound(s.times, s.times + s.keyframes, t) - s.times);
}

// Gains at time t (seconds), linearly interpolated between keyframes, into out (channels × 12).
void schedule_gains_at(const ScheduleView& s, double t, float* out);
void schedule_gains_at(const Schedule& s, double t, float* out);

// Schedule path: out (n × 12, written here) += x[i] × G((first_frame + k) / rate) for frame k.
// The slice is split at every keyframe inside it, and the gains ramp linearly between
// keyframes, so each keyframe takes effect at its own frame (a jump lands on the first frame at
// or after its time). Samples that are exactly zero are skipped.
void render_schedule(Schedule& s, const float* in, uint32_t n, int64_t first_frame, double rate, float* out);
void render_schedule(const ScheduleView& s, const float* in, uint32_t n, int64_t first_frame, double rate,
                     float* out);

// Static path: out (n × 12, zeroed here) += matrix[i × 12 + o] × x[i].
void render_static(const StaticMatrix& m, const float* in, uint32_t n, float* out);
void render_static(const float* gains, uint32_t channels, const float* in, uint32_t n, float* out);

// Publishes a plan to the render callback; a replaced plan is handed back only once no
// callback can still read it (the rule of native/rt/callback_epoch.h).
class PlanSlot {
 public:
  explicit PlanSlot(const rt::CallbackEpoch& epoch) : epoch_(epoch) {}
  ~PlanSlot() { delete current_.load(); }
  PlanSlot(const PlanSlot&) = delete;
  PlanSlot& operator=(const PlanSlot&) = delete;

  // Callback side (inside the epoch's scope).
  const RenderPlan* plan() const { return current_.load(std::memory_order_seq_cst); }

  // Control side: swaps in `next` and returns the old plan for the caller to free.
  std::unique_ptr<RenderPlan> exchange(std::unique_ptr<RenderPlan> next);

 private:
  const rt::CallbackEpoch& epoch_;
  std::atomic<RenderPlan*> current_{nullptr};
};

}  // namespace vemra::engine
