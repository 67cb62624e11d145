// The A/B compare operations and the arming of a gapless next track: thin entries into the
// context's CompareTrack and TrackSeam, which keep their own locks.
#include <algorithm>
#include <cmath>

#include "native/engine/compare_prealign.h"
#include "native/engine/context.h"

using namespace vemra;
using namespace vemra::engine;

namespace {

compare::PlanArrays plan_arrays(const float* matrix, uint32_t channels, const double* times, const float* matrices,
                                uint32_t keyframes, size_t matrix_len, size_t times_len, size_t matrices_len) {
  return {matrix, channels, times, matrices, keyframes, matrix_len, times_len, matrices_len};
}

// position_frames within the file now playing (a seam restarts it at 0).
uint64_t file_position(const Atmos2Context* c) {
  const uint64_t p = c->position_frames.load(std::memory_order_acquire);
  const uint64_t seam = c->seam.seam_offset();
  return seam <= p ? p - seam : 0;
}

int32_t load_compare(Atmos2Context* c, const char* path, int64_t* out_offset, const compare::HeadAlignment* aligned) {
  if (out_offset) *out_offset = 0;
  if (!c || !path || !*path) return -1;
  compare::ProgrammeInfo a;
  {
    std::lock_guard<std::mutex> g(c->seam.seam_lock());
    a.path = c->path;
  }
  a.sample_rate = c->sample_rate;
  a.probed_channels = c->probed_channels;
  a.ring_channels = c->source_channels;
  a.next_track_armed = c->seam.has_next_track();
  a.position_frames = c->position_frames.load(std::memory_order_acquire);
  a.seam_offset = c->seam.seam_offset();
  return c->compare.load(path, a, out_offset, aligned);
}

}  // namespace

namespace vemra::engine {

std::optional<CompareAlignmentInput> compare_alignment_input(Atmos2Context* c) {
  if (!c || c->compare.alignment_locked() == 1) return std::nullopt;
  CompareAlignmentInput in;
  {
    std::lock_guard<std::mutex> g(c->seam.seam_lock());
    in.a_path = c->path;
  }
  in.rate = c->sample_rate;
  if (in.a_path.empty() || !(in.rate > 0)) return std::nullopt;
  return in;
}

int32_t load_compare_track_aligned(Atmos2Context* c, const char* path, const compare::HeadAlignment& aligned,
                                   int64_t* out_offset) {
  return load_compare(c, path, out_offset, &aligned);
}

}  // namespace vemra::engine

extern "C" {

int32_t atmos2_load_compare_track(Atmos2Context* c, const char* path, int64_t* out_offset) {
  return load_compare(c, path, out_offset, nullptr);
}

int32_t atmos2_clear_compare_track(Atmos2Context* c) {
  if (!c) return -1;
  return c->compare.clear();
}

int32_t atmos2_is_compare_ready(Atmos2Context* c) { return c ? c->compare.is_ready() : -1; }

int32_t atmos2_set_active_source(Atmos2Context* c, uint32_t source) {
  if (!c) return -1;
  return c->compare.set_active_source(source, c->ring.width(), kMaxSliceFrames);
}

int32_t atmos2_get_active_source(Atmos2Context* c) { return c ? c->compare.active_source() : -1; }

int32_t atmos2_get_compare_alignment(Atmos2Context* c, int64_t* out_offset, double* out_confidence) {
  if (!c) return -1;
  return c->compare.alignment(out_offset, out_confidence);
}

int32_t atmos2_set_compare_alignment_locked(Atmos2Context* c, int32_t locked) {
  if (!c) return -1;
  return c->compare.set_alignment_locked(locked);
}

int32_t atmos2_get_compare_alignment_locked(Atmos2Context* c) { return c ? c->compare.alignment_locked() : -1; }

int32_t atmos2_nudge_compare_offset(Atmos2Context* c, int64_t delta, int64_t* out_offset) {
  if (!c) return -1;
  if (int rc = c->compare.nudge(delta, out_offset)) return rc;
  // Seeking to where we are restarts both decoders, B at its new offset.
  const double seconds = c->sample_rate > 0 ? double(file_position(c)) / c->sample_rate : 0.0;
  atmos2_seek(c, seconds);
  return 0;
}

int32_t atmos2_set_compare_render_plan(Atmos2Context* c, const float* matrix, uint32_t channels, const double* times,
                                       const float* matrices, uint32_t keyframe_count, size_t matrix_len,
                                       size_t times_len, size_t matrices_len) {
  if (!c) return -1;
  const auto arrays =
      plan_arrays(matrix, channels, times, matrices, keyframe_count, matrix_len, times_len, matrices_len);
  const bool a_renders_bed = c->plan_installed.load(std::memory_order_acquire) || c->source_channels >= kBedChannels;
  const int rc = c->compare.set_render_plan(arrays, a_renders_bed);
  if (rc == -6) engine2_log("%s", compare::plan_refused_message(c->engine_channels()).c_str());
  return rc;
}

int32_t atmos2_replace_compare_render_plan(Atmos2Context* c, const float* matrix, uint32_t channels,
                                           const double* times, const float* matrices, uint32_t keyframe_count,
                                           size_t matrix_len, size_t times_len, size_t matrices_len) {
  if (!c) return -1;
  return c->compare.replace_render_plan(
      plan_arrays(matrix, channels, times, matrices, keyframe_count, matrix_len, times_len, matrices_len));
}

int32_t atmos2_arm_next_track(Atmos2Context* c, const char* path, double duration, const float* matrix,
                              uint32_t channels, const double* times, const float* matrices, uint32_t keyframe_count,
                              size_t matrix_len, size_t times_len, size_t matrices_len) {
  if (!c || !path || !*path) return -1;
  std::unique_ptr<compare::PlanRecord> plan;
  if (matrix) {
    const auto arrays =
        plan_arrays(matrix, channels, times, matrices, keyframe_count, matrix_len, times_len, matrices_len);
    if (int rc = compare::copy_plan_record(arrays, &plan)) return rc;
    if (channels != c->ring.width()) return -3;
  }
  return c->seam.arm(path, std::isfinite(duration) && duration > 0 ? duration : 0, std::move(plan));
}

}  // extern "C"
