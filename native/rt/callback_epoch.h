// The one rule by which anything a real-time callback may read is replaced, freed or stopped.
//
//  Callback: brackets every run with enter() and leave() (or a CallbackEpoch::Scope), and
//    reads shared data only in between, through an atomic pointer or after an atomic flag
//    that says the data is there, loaded with the default (sequentially consistent) order.
//  Control thread: first unpublishes (a sequentially consistent store of the new pointer,
//    of null, or of the flag), then calls synchronize(), and only after it returns frees,
//    reuses or resets the old data.
//
// Why sequentially consistent on both sides: the control thread stores, then loads the
// epoch; the callback bumps the epoch, then loads the pointer. With release/acquire alone
// either side's store may be ordered after its own load (the store-buffer pattern), and both
// can miss each other: the control thread sees no callback inside while the callback still
// sees the old data. With a single total order, either synchronize() sees the callback's odd
// epoch and waits for it to leave, or the callback's load comes after the unpublishing store.
//
// synchronize() waits for at most one callback run; a callback that enters afterwards sees
// the new value. It never blocks the callback, which takes no lock and never waits.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace vemra::rt {

class CallbackEpoch {
 public:
  // Real-time side.
  void enter() { epoch_.fetch_add(1, std::memory_order_seq_cst); }
  void leave() { epoch_.fetch_add(1, std::memory_order_seq_cst); }

  struct Scope {
    explicit Scope(CallbackEpoch& e) : epoch(e) { epoch.enter(); }
    ~Scope() { epoch.leave(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    CallbackEpoch& epoch;
  };

  // Control side: returns once no callback that entered before this call is still inside.
  void synchronize() const {
    const uint64_t e = epoch_.load(std::memory_order_seq_cst);
    if ((e & 1) == 0) return;
    for (int spins = 0; epoch_.load(std::memory_order_seq_cst) == e; ++spins) {
      if (spins < 64)
        std::this_thread::yield();
      else
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }

  // Callback runs entered so far.
  uint64_t runs() const { return (epoch_.load(std::memory_order_seq_cst) + 1) / 2; }

 private:
  std::atomic<uint64_t> epoch_{0};  // odd while a callback runs
};

// A gate in front of a callback: closed, the callback is not called; close() returns once a
// call already running has returned. This is what makes an output unit's stop() a barrier.
class CallbackGate {
 public:
  void open() { open_.store(true, std::memory_order_seq_cst); }
  void close() {
    open_.store(false, std::memory_order_seq_cst);
    epoch_.synchronize();
  }
  bool is_open() const { return open_.load(std::memory_order_seq_cst); }

  // Real-time side: runs `call` when open. True when it ran.
  template <typename F>
  bool run(F&& call) {
    CallbackEpoch::Scope scope(epoch_);
    if (!open_.load(std::memory_order_seq_cst)) return false;
    call();
    return true;
  }

 private:
  std::atomic<bool> open_{false};
  CallbackEpoch epoch_;
};

}  // namespace vemra::rt
