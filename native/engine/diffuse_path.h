// The diffuse path of a render plan: each source channel's diffuse share feeds twelve diffuse
// buses; each bus goes through its decorrelation filter (512 taps) and is added to the bed.
//
// The filter is centred: output frame n takes the diffuse bus up to frame n + 255. The render
// reads those 255 frames ahead from the decode ring without consuming them, so the bed stays
// aligned with the programme and the position and meters need no latency correction; a seek
// starts the filter afresh, and frames not decoded yet (or past the end of the file) count as
// silence.
#pragma once
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "native/bs2127/decorrelation.h"
#include "native/engine/render_plan.h"

namespace vemra::engine {

inline constexpr uint32_t kDiffuseTaps = uint32_t(bs2127::kDecorrelatorTaps);
inline constexpr uint32_t kDiffuseLead = uint32_t(bs2127::kDecorrelatorDelay);  // frames read ahead
inline constexpr uint32_t kDiffuseHistory = kDiffuseTaps - 1 - kDiffuseLead;  // frames kept behind

class DiffusePath {
 public:
  // Off the audio thread: designs the bed's filters and sizes every buffer for slices of up to
  // `max_frames`. `static_gains` (channels × 12, may be empty) go with the plan's matrix,
  // `matrices` (one channels × 12 matrix per keyframe of `schedule`, may be empty) with its
  // schedule. Nothing, or a reason, when the sizes do not fit.
  static std::variant<std::unique_ptr<DiffusePath>, const char*> create(std::vector<float> static_gains,
                                                                         std::vector<float> matrices,
                                                                         const Schedule* schedule, uint32_t channels,
                                                                         uint32_t max_frames);

  uint32_t channels() const { return channels_; }

  // Scratch for up to kDiffuseLead source frames that follow the slice (channels() wide).
  float* lookahead() { return ahead_.data(); }

  // Real-time: adds the filtered diffuse share of frames [pos, pos + frames) to out (frames ×
  // 12). `in` holds those frames, lookahead() the `ahead` frames after them. `schedule` is the
  // plan's schedule when it is the one playing (its keyframe times and work buffers), else
  // null for the static gains; its gains run at frame `at` = pos + offset.
  void render(const ScheduleView* schedule, const float* in, uint32_t frames, uint32_t ahead, uint64_t pos,
              int64_t at, double rate, float* out);

  // Real-time: whether [at, at + frames) at `rate` may feed the buses, or what is still in the
  // filters may be heard; when false, render() would add nothing.
  bool needed(const ScheduleView* schedule, uint64_t pos, int64_t at, uint32_t frames, double rate) const;

 private:
  DiffusePath() = default;
  bool feeds(const ScheduleView* schedule, int64_t at, uint32_t frames, double rate) const;

  uint32_t channels_ = 0, max_frames_ = 0;
  std::vector<float> static_gains_, matrices_;
  bool static_feeds_ = false;
  std::vector<uint32_t> feeding_spans_;  // prefix counts over the schedule's spans that feed
  std::vector<float> taps_;              // 12 × kDiffuseTaps, each filter reversed
  // Written only by the render callback.
  std::vector<float> ahead_;    // kDiffuseLead × channels
  std::vector<float> mixed_;    // (max_frames + kDiffuseLead) × 12
  std::vector<float> window_;   // 12 planar rows of stride_ values
  std::vector<float> acc_;      // one row of output
  size_t stride_ = 0;
  uint64_t next_pos_ = UINT64_MAX;  // where the kept history continues
  bool history_live_ = false;
};

}  // namespace vemra::engine
