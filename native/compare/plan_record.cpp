#include "native/compare/plan_record.h"

#include <new>

namespace vemra::compare {

int validate_plan_arrays(const PlanArrays& in) {
  if (!in.matrix || in.channels < 1 || in.channels > kMaxPlanChannels || in.keyframes == 1) return -1;
  if (in.keyframes > 0 && (!in.times || !in.matrices)) return -1;
  const size_t per_matrix = size_t(in.channels) * kBedSlots;
  if (in.matrix_len < per_matrix) return -9;
  if (in.keyframes > 0 && (in.times_len < in.keyframes || in.matrices_len / per_matrix < in.keyframes)) return -9;
  return 0;
}

int copy_plan_record(const PlanArrays& in, std::unique_ptr<PlanRecord>* out) {
  if (int rc = validate_plan_arrays(in)) return rc;
  const size_t per_matrix = size_t(in.channels) * kBedSlots;
  try {
    auto plan = std::make_unique<PlanRecord>();
    plan->matrix.assign(in.matrix, in.matrix + per_matrix);
    plan->channels = in.channels;
    if (in.keyframes > 0) {
      plan->times.assign(in.times, in.times + in.keyframes);
      plan->matrices.assign(in.matrices, in.matrices + per_matrix * in.keyframes);
      plan->keyframes = in.keyframes;
      plan->schedule_channels = in.channels;
      plan->work0.assign(per_matrix, 0.0f);
      plan->work1.assign(per_matrix, 0.0f);
    }
    *out = std::move(plan);
  } catch (const std::bad_alloc&) {
    return -4;
  }
  return 0;
}

}  // namespace vemra::compare
