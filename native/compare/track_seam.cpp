#include "native/compare/track_seam.h"

namespace vemra::compare {

int TrackSeam::arm(const std::string& path, double duration, std::unique_ptr<PlanRecord> plan) {
  if (path.empty()) return -1;
  std::lock_guard<std::mutex> seam(seam_lock_);
  // Handed over but not yet reached: the callback's switch would disarm a new track unseen.
  if (armed_.load() && next_path_.empty()) return -2;
  next_path_ = path;
  next_duration_ = duration;
  const uint64_t generation = ++expected_generation_;
  {
    std::lock_guard<std::mutex> output(output_lock_);
    pending_ = std::move(plan);
    pending_ready_ = pending_ != nullptr;
    pending_generation_ = generation;
  }
  cancelled_ = false;
  armed_.store(true, std::memory_order_release);
  return 0;
}

void TrackSeam::cancel() {
  std::lock_guard<std::mutex> seam(seam_lock_);
  cancelled_ = true;
}

std::optional<std::string> TrackSeam::take_next_path() {
  std::lock_guard<std::mutex> seam(seam_lock_);
  if (!armed_.load() || cancelled_ || next_path_.empty()) return std::nullopt;
  std::string path = std::move(next_path_);
  next_path_.clear();
  return path;
}

uint64_t TrackSeam::commit_swap(uint64_t position, uint64_t buffered,
                                const std::function<void(double)>& under_seam_lock) {
  const uint64_t seam = position + buffered;
  seam_frame_.store(seam, std::memory_order_release);
  seam_offset_.store(seam, std::memory_order_release);
  switching_.store(false, std::memory_order_release);
  switched_.store(false, std::memory_order_release);

  Retired retired;
  {
    std::lock_guard<std::mutex> seam_guard(seam_lock_);
    if (under_seam_lock) under_seam_lock(next_duration_);
    const uint64_t expected = expected_generation_;

    std::lock_guard<std::mutex> output(output_lock_);
    const uint32_t active = active_slot_.load();
    const uint32_t other = 1 - active;
    if (pending_ready_ && pending_generation_ == expected) {
      retire(active, retired);
      retire(other, retired);  // a plan parked there earlier was never active
      slots_[other] = std::move(pending_);
      slot_plans_[other].store(slots_[other].get(), std::memory_order_seq_cst);
      pending_ready_ = false;
      pending_generation_ = 0;
      seam_plan_frame_.store(seam, std::memory_order_release);
      active_slot_.store(other, std::memory_order_release);
      seam_plan_generation_ = expected;
      seam_plan_active_.store(true, std::memory_order_release);
    } else {
      if (seam_plan_active_.load() && seam_plan_generation_ == expected) {
        seam_plan_frame_.store(seam, std::memory_order_release);
      } else if (seam_plan_active_.load()) {
        seam_plan_active_.store(false, std::memory_order_release);
        retire(active, retired);
      }
      if (!pending_ready_) {
        retire(other, retired);
        slots_[other] = std::move(pending_);
        slot_plans_[other].store(slots_[other].get(), std::memory_order_seq_cst);
        pending_generation_ = 0;
      }
    }
    last_hand_over_ = position;
  }
  // Freed outside the locks, once no callback can still be reading them.
  if (!retired.empty()) epoch_.synchronize();
  return seam;
}

void TrackSeam::retire(uint32_t slot, Retired& out) {
  if (!slots_[slot]) return;
  slot_plans_[slot].store(nullptr, std::memory_order_seq_cst);
  out.push_back(std::move(slots_[slot]));
}

TrackSeam::SeamPlan TrackSeam::plan_at(uint64_t position) const {
  if (!seam_plan_active_.load(std::memory_order_acquire)) return {};
  const uint64_t frame = seam_plan_frame_.load(std::memory_order_acquire);
  if (position < frame) return {};
  return {slot_plans_[active_slot_.load(std::memory_order_acquire)].load(std::memory_order_seq_cst), frame};
}

void TrackSeam::after_advance(uint64_t position) {
  if (switching_.load(std::memory_order_acquire) || !armed_.load(std::memory_order_acquire)) return;
  const uint64_t seam = seam_frame_.load(std::memory_order_acquire);
  if (seam < 1 || position < seam) return;
  switching_.store(true, std::memory_order_release);
  switched_.store(true, std::memory_order_release);
  armed_.store(false, std::memory_order_release);
}

void TrackSeam::clear_next_locked() {
  armed_.store(false, std::memory_order_release);
  switching_.store(false, std::memory_order_release);
  switched_.store(false, std::memory_order_release);
  seam_frame_.store(0, std::memory_order_release);
  cancelled_ = false;
  next_path_.clear();
  next_duration_ = 0;
  std::lock_guard<std::mutex> output(output_lock_);
  pending_.reset();
  pending_ready_ = false;
  pending_generation_ = 0;
}

void TrackSeam::clear_next_track() {
  std::lock_guard<std::mutex> seam(seam_lock_);
  clear_next_locked();
}

void TrackSeam::reset() {
  Retired retired;
  {
    std::lock_guard<std::mutex> seam(seam_lock_);
    clear_next_locked();
    std::lock_guard<std::mutex> output(output_lock_);
    seam_plan_active_.store(false, std::memory_order_release);
    for (uint32_t s = 0; s < 2; ++s) retire(s, retired);
    active_slot_.store(0);
    seam_plan_frame_.store(0);
    seam_plan_generation_ = 0;
    seam_offset_.store(0, std::memory_order_release);
  }
  if (!retired.empty()) epoch_.synchronize();
}

uint64_t TrackSeam::expected_generation() const {
  std::lock_guard<std::mutex> seam(seam_lock_);
  return expected_generation_;
}

uint64_t TrackSeam::last_hand_over() const {
  std::lock_guard<std::mutex> output(output_lock_);
  return last_hand_over_;
}

bool TrackSeam::pending_ready() const {
  std::lock_guard<std::mutex> output(output_lock_);
  return pending_ready_;
}

}  // namespace vemra::compare
