// Track B of an A/B comparison: probed, aligned to the programme (track A), decoded on its own
// thread into the compare ring and read by the render callback in lock-step with A.
//
// How the engine context holds it (one CompareTrack per context, living as long as the context):
//
//  The track is built on the context's callback epoch: whatever the callback reads of it is
//  retired by the rule of native/rt/callback_epoch.h.
//
//  Command threads (no context lock needed: the track guards itself with its own lifecycle
//  lock, which also makes thread start and stop exclusive, and its reader lock for cancelling
//  B's reader; it never calls back into the context):
//   - load: read A's current path under the seam lock into ProgrammeInfo together with A's
//     rate, A's probed channel count, A's source_channels, has_next_track() and the current
//     position_frames and seam offset; then call load(path, info, &offset). It returns the
//     load codes itself (-1, -5, -3, -4, -2) and never touches the output. Heads are read and
//     aligned on the calling thread unless an alignment computed beforehand is passed in.
//   - clear / destroy: clear(). Destroy the track only after the output unit has stopped.
//   - seek, as the context's last step before resuming (its own decoder restarted and
//     position_frames set to the target frame): if loaded(), restart(position_frames,
//     target_frame). The context's output unit is stopped at that point.
//   - nudge: nudge(delta, &offset), then seek the context to its current position (position
//     frames less the seam offset, not below 0, over the rate) so both decoders restart.
//   - set_compare_render_plan: set_render_plan(arrays, a_renders_bed), where a_renders_bed is
//     "A has a render matrix or schedule, or source_channels >= 12"; on -6 log
//     plan_refused_message(engine channels). The plan is published atomically and freed only
//     by clear() or, once unpublished and the epoch synchronised, by replace_render_plan().
//   - the other atmos2_* compare operations map one to one: is_ready(), set_active_source(
//     source, ring_channels, max_slice_frames), active_source(), alignment(), set_alignment_locked(),
//     alignment_locked(); the null-context codes stay with the context.
//   - the seam hand-over calls clear_alignment_lock() under the seam lock.
//
//  Render callback (never locks, never allocates), for a slice of n frames of which A
//  supplied `taken`, before position_frames advances (B's frames are anchored to
//  position_frames, so B stays on A's timeline even if a slice went by before the load
//  finished):
//     const float* b = compare.read_slice(position_frames, taken, n, W);
//     if (b && compare.b_audible()) { copy b over the ring-width scratch; render with
//         compare.plan() (time offset = compare.offset() frames) or pass through when null; }
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "native/compare/compare_ring.h"
#include "native/compare/plan_record.h"
#include "native/compare/source_probe.h"
#include "native/rt/callback_epoch.h"

namespace vemra::decode {
class AssetReader;
}

namespace vemra::compare {

inline constexpr uint32_t kCompareScratchFrames = 8192;
inline constexpr uint64_t kReadyFrames = 8192;  // ready once more than 8191 frames are decoded

// Track A as the context knows it at the moment of loading.
struct ProgrammeInfo {
  std::string path;             // A's current path
  double sample_rate = 0;       // A's rate
  uint32_t probed_channels = 0; // A's stream channel count before widening to the bed
  uint32_t ring_channels = 0;   // A's source_channels: the compare ring's width
  bool next_track_armed = false;
  uint64_t position_frames = 0; // frames consumed by the callback so far
  uint64_t seam_offset = 0;     // position_frames of A's current file's first frame
};

// Text logged when B's plan is refused because A does not render to the bed.
std::string plan_refused_message(uint32_t engine_channels);

// B's offset against A and its confidence, computed from both files' heads, and B's probed
// format (align_heads).
struct HeadAlignment {
  std::string a_path;  // the A file the heads were read from
  std::string b_path;
  double rate = 0;     // the rate they were read at
  int64_t offset = 0;
  double confidence = 0;
  std::optional<ProbedFormat> b_format;
};

// Probes B, reads the mono heads of A and B at `rate` and aligns them; offset and confidence 0
// when a head is missing. Slow (file reads and a correlation search): not for the main loop,
// nor under a lock others wait for.
HeadAlignment align_heads(const std::string& a_path, const std::string& b_path, double rate);

class CompareTrack {
 public:
  explicit CompareTrack(const rt::CallbackEpoch& epoch) : epoch_(epoch) {}
  ~CompareTrack();
  CompareTrack(const CompareTrack&) = delete;
  CompareTrack& operator=(const CompareTrack&) = delete;

  // 0 and the offset; -1 empty path or unusable A, -5 already loaded, -3 next track armed,
  // -4 B unreadable, B is A, or no memory/thread, -2 rate or channel count differs.
  // `aligned`, when given and read from A's current path at A's rate, replaces the head reading.
  int load(const std::string& b_path, const ProgrammeInfo& a, int64_t* out_offset,
           const HeadAlignment* aligned = nullptr);
  // Always 0.
  int clear();
  // Restarts B's decoder so that its frame (a_file_frame + offset) plays at a_position.
  // 0, or -4 when the thread cannot start (the track is then cleared).
  int restart(uint64_t a_position, int64_t a_file_frame);
  // 0 and the new offset; -1 when nothing is loaded. The caller then seeks.
  int nudge(int64_t delta, int64_t* out_offset);
  int alignment(int64_t* offset, double* confidence) const;  // 0 or -1
  int set_alignment_locked(int32_t locked);                  // 0, -1, -2
  int alignment_locked() const;                              // 0 or 1
  void clear_alignment_lock();
  // 0; -1 source above 1 or nothing loaded; -2 B not ready; -3 scratch unusable for the
  // context's decode ring width and slice size.
  int set_active_source(uint32_t source, uint32_t decode_ring_width, uint32_t max_slice_frames);
  int active_source() const;  // 0, 1, or -1 when nothing is loaded
  int is_ready() const;       // 1, 0, or -1 when nothing is loaded
  // 0, -1, -9, -2 nothing loaded, -3 width differs from the ring, -4, -5 B has a plan,
  // -6 A renders nothing to the twelve-channel bed.
  int set_render_plan(const PlanArrays& arrays, bool a_renders_bed);
  // Swaps the plan B already has for `arrays` (the old one is freed once the callback has let
  // go of it). 0, -1, -9, -4, -2 nothing loaded, -3 width differs from the ring, -6 no plan yet.
  int replace_render_plan(const PlanArrays& arrays);

  bool loaded() const { return loaded_.load(std::memory_order_seq_cst); }
  // Frames B's decoder has written since it last (re)started; for diagnostics and tests.
  uint64_t decoded_frames() const { return ring_.write_index(); }
  std::string path() const;
  ProbedFormat probed() const;

  // Render callback side: lock-free, allocation-free.
  // Reads `taken` frames of B for the slice that starts at A's position_frames `a_position`
  // into the compare scratch and zeroes it up to n frames. Null when no track is loaded, the
  // scratch is smaller than n, or its width is not `width`.
  const float* read_slice(uint64_t a_position, uint32_t taken, uint32_t n, uint32_t width);
  bool b_audible() const {
    return active_source_.load(std::memory_order_acquire) == 1 && ready_.load(std::memory_order_acquire);
  }
  PlanRecord* plan() const { return plan_.load(std::memory_order_seq_cst); }
  int64_t offset() const { return offset_.load(std::memory_order_acquire); }

 private:
  bool start_thread(uint64_t start_frame);  // lifecycle lock held
  void stop_thread();                       // lifecycle lock held
  void decode_main(uint64_t start_frame);
  void anchor_at(uint64_t a_position, int64_t a_file_frame, uint64_t* start_frame);
  void release();                           // lifecycle lock held; the callback is kept out

  const rt::CallbackEpoch& epoch_;
  mutable std::mutex lifecycle_;  // load, clear, restart, plans, alignment lock
  std::mutex reader_lock_;        // guards current_reader_
  decode::AssetReader* current_reader_ = nullptr;

  // What keeps the callback out of the ring, scratch and plan while they change: cleared
  // (and the epoch synchronised) before, set after. Sequentially consistent on both sides.
  std::atomic<bool> loaded_{false};
  std::string path_;
  ProbedFormat probed_;
  double rate_ = 48000;           // A's rate: B is decoded at it

  std::atomic<int64_t> offset_{0};
  std::atomic<double> confidence_{0};
  bool locked_ = false;
  int64_t locked_offset_ = 0;
  double locked_confidence_ = 0;

  CompareRing ring_;
  std::vector<float> scratch_;
  uint32_t scratch_frames_ = 0;
  std::atomic<int64_t> anchor_{0};  // A's position_frames at which ring frame 0 plays

  std::thread thread_;
  bool created_ = false;
  std::atomic<bool> stop_{false}, active_{false}, exited_{false}, ready_{false};

  std::atomic<uint32_t> active_source_{0};
  std::unique_ptr<PlanRecord> plan_owner_;
  std::atomic<PlanRecord*> plan_{nullptr};
};

}  // namespace vemra::compare
