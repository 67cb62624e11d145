// The gapless next-track seam: the next track's slot and its arming, the hand-over bookkeeping
// the decode thread commits, and the two plan slots the callback switches to at the seam frame.
// A replaced plan is freed by the rule of native/rt/callback_epoch.h: unpublished, then freed
// once no callback that could have seen it is still running.
//
// How the engine context holds it (one TrackSeam per context, built with the context's output
// lock and callback epoch; the seam lock is the seam's own and is always taken before the
// output lock):
//  - arming (command thread): arm(path, duration, plan-or-null).
//  - atmos2_has_next_track / atmos2_consume_track_switched: has_next_track() / consume_track_switched().
//  - decode thread, when the file is exhausted and not stopped (and every 2 ms of the drain
//    wait): if (auto next = take_next_path()) { commit_swap(position_frames, buffered, hook);
//    build a reader for *next at frame 0 }, where hook(duration), run under the seam lock,
//    replaces the context's path by *next, calls compare.clear_alignment_lock() and takes the
//    duration when above 0; afterwards set start_frame to 0. A reader that cannot be built:
//    clear_next_track() and free the context's path.
//  - render callback, per slice at position p (no lock, no allocation):
//    if (auto s = plan_at(p); s.plan) render with *s.plan at time offset -s.frame;
//    after advancing position_frames: after_advance(position_frames).
//  - atmos2_position subtracts seam_offset() when it does not exceed position_frames.
//  - seek and destroy, with the output unit stopped: reset().
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "native/compare/plan_record.h"
#include "native/rt/callback_epoch.h"

namespace vemra::compare {

class TrackSeam {
 public:
  TrackSeam(std::mutex& output_lock, const rt::CallbackEpoch& epoch) : output_lock_(output_lock), epoch_(epoch) {}
  TrackSeam(const TrackSeam&) = delete;
  TrackSeam& operator=(const TrackSeam&) = delete;

  std::mutex& seam_lock() { return seam_lock_; }

  // Arms `path` as the next track: copies path and duration, starts a new plan generation,
  // installs `plan` (may be null: the next file then keeps the current plan) as the pending
  // plan, clears cancelled and finally sets armed. -1 for an empty path; -2 while the previous
  // next track has been handed over and its first frame has not played yet; else 0.
  int arm(const std::string& path, double duration, std::unique_ptr<PlanRecord> plan);
  // Stops an armed track from being taken over (it stays armed until cleared).
  void cancel();

  bool has_next_track() const { return armed_.load(std::memory_order_acquire); }
  bool consume_track_switched() { return switched_.exchange(false, std::memory_order_acq_rel); }

  // Decode thread: the next path when an armed, uncancelled track is waiting; the slot's
  // path is then empty.
  std::optional<std::string> take_next_path();
  // Decode thread: commits the hand-over with the callback at `position` and `buffered`
  // frames still in the decode ring. `under_seam_lock(next duration)` runs with the seam lock
  // held. Returns the seam frame.
  uint64_t commit_swap(uint64_t position, uint64_t buffered, const std::function<void(double)>& under_seam_lock);

  // Render callback (inside the epoch's scope).
  struct SeamPlan {
    PlanRecord* plan = nullptr;
    uint64_t frame = 0;  // the next file's schedule runs at time (position - frame) / rate
  };
  SeamPlan plan_at(uint64_t position) const;
  void after_advance(uint64_t position);

  uint64_t seam_offset() const { return seam_offset_.load(std::memory_order_acquire); }
  uint64_t seam_frame() const { return seam_frame_.load(std::memory_order_acquire); }

  // A failed hand-over: forgets the next track and its pending plan.
  void clear_next_track();
  // Seek and destroy (output unit stopped): also frees every seam plan and the seam offset.
  void reset();

  // State for the context's diagnostics and tests.
  uint64_t expected_generation() const;
  bool seam_plan_active() const { return seam_plan_active_.load(std::memory_order_acquire); }
  uint64_t last_hand_over() const;
  bool pending_ready() const;

 private:
  using Retired = std::vector<std::unique_ptr<PlanRecord>>;
  // Output lock held: unpublishes the slot's plan and moves it to `out`, to be freed after
  // the epoch has been synchronised.
  void retire(uint32_t slot, Retired& out);
  void clear_next_locked();  // seam lock held

  std::mutex& output_lock_;
  const rt::CallbackEpoch& epoch_;
  mutable std::mutex seam_lock_;

  // Next track (seam lock).
  std::atomic<bool> armed_{false}, switching_{false}, switched_{false};
  bool cancelled_ = false;
  std::string next_path_;
  double next_duration_ = 0;
  std::atomic<uint64_t> seam_frame_{0}, seam_offset_{0};
  uint64_t expected_generation_ = 0;

  // Pending plan (output lock).
  std::unique_ptr<PlanRecord> pending_;
  bool pending_ready_ = false;
  uint64_t pending_generation_ = 0;

  // Plan slots (output lock; the callback reads the atomics).
  std::unique_ptr<PlanRecord> slots_[2];
  std::atomic<PlanRecord*> slot_plans_[2] = {nullptr, nullptr};
  std::atomic<uint32_t> active_slot_{0};
  std::atomic<bool> seam_plan_active_{false};
  std::atomic<uint64_t> seam_plan_frame_{0};
  uint64_t seam_plan_generation_ = 0;
  uint64_t last_hand_over_ = 0;
};

}  // namespace vemra::compare
