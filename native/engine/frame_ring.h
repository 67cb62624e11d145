// Single-producer single-consumer ring of interleaved float frames with free-running counters.
// The slot of counter value v is v % capacity; one slot always stays empty. Counters are 64-bit
// so they never wrap in practice (a 32-bit frame counter wraps after about a day at 48 kHz,
// and with a capacity that does not divide 2^32 the wrap would jump to the wrong slot).
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vemra::engine {

class FrameRing {
 public:
  // Sizes the buffer for `capacity` frames of up to `max_width` samples. Not real-time safe.
  bool allocate(uint32_t capacity, uint32_t max_width, uint32_t width) {
    if (capacity < 2 || max_width == 0 || width == 0 || width > max_width) return false;
    try {
      data_.assign(size_t(capacity) * max_width, 0.0f);
    } catch (...) {
      return false;
    }
    capacity_ = capacity;
    max_width_ = max_width;
    width_.store(width, std::memory_order_relaxed);
    write_.store(0);
    read_.store(0);
    return true;
  }
  void release() {
    std::vector<float>().swap(data_);
    capacity_ = max_width_ = 0;
    width_.store(0);
    write_.store(0);
    read_.store(0);
  }
  bool allocated() const { return capacity_ != 0; }
  uint32_t capacity() const { return capacity_; }
  uint32_t width() const { return width_.load(std::memory_order_acquire); }
  // Only while neither side runs (the stride of stored frames changes).
  void set_width(uint32_t width) {
    if (width == 0 || width > max_width_) return;
    width_.store(width, std::memory_order_release);
    reset();
  }

  uint64_t write_index() const { return write_.load(std::memory_order_acquire); }
  uint64_t read_index() const { return read_.load(std::memory_order_acquire); }
  uint32_t used() const {
    uint64_t w = write_.load(std::memory_order_acquire);
    uint64_t r = read_.load(std::memory_order_acquire);
    return w > r ? uint32_t(std::min<uint64_t>(w - r, capacity_)) : 0;
  }
  uint32_t free_frames() const { return capacity_ ? capacity_ - 1 - std::min(used(), capacity_ - 1) : 0; }

  // Producer: copies up to `frames` frames (the first width() samples of every `stride`-wide
  // source frame) into free space and publishes them. Returns the frames written.
  uint32_t write(const float* src, uint32_t frames, uint32_t stride) {
    uint32_t n = std::min(frames, free_frames());
    copy_in(src, n, stride);
    return n;
  }

  // Producer that never waits: when the frames do not fit, the oldest ones are dropped by
  // moving the read counter forward. Returns the number of frames dropped.
  uint32_t write_overwriting(const float* src, uint32_t frames, uint32_t stride) {
    if (!capacity_) return 0;
    uint32_t dropped = 0;
    uint32_t free = free_frames();
    if (frames > free) {
      dropped = frames - free;
      uint64_t r = read_.load(std::memory_order_acquire);
      // The consumer may move read forward at the same time: only ever advance it.
      uint64_t target = write_.load(std::memory_order_relaxed) + frames - (capacity_ - 1);
      while (r < target && !read_.compare_exchange_weak(r, target, std::memory_order_acq_rel)) {
      }
    }
    copy_in(src, frames, stride);
    return dropped;
  }

  // Consumer: copies up to `frames` frames into `dst` (width() samples each) and consumes them.
  // Tolerates the producer moving the read counter forward meanwhile by reading again.
  uint32_t read(float* dst, uint32_t frames) {
    const uint32_t w = width();
    for (;;) {
      uint64_t r = read_.load(std::memory_order_acquire);
      uint64_t wr = write_.load(std::memory_order_acquire);
      uint32_t n = uint32_t(std::min<uint64_t>({wr > r ? wr - r : 0, capacity_, frames}));
      copy_out(r, dst, n, w, w);
      if (read_.compare_exchange_strong(r, r + n, std::memory_order_acq_rel)) return n;
    }
  }

  // Consumer side, single-threaded use only (the render callback): copies `frames` frames
  // into a `stride`-wide destination and consumes them; extra destination channels are untouched.
  uint32_t read_into(float* dst, uint32_t frames, uint32_t stride) {
    const uint32_t w = width();
    uint64_t r = read_.load(std::memory_order_relaxed);
    uint64_t wr = write_.load(std::memory_order_acquire);
    uint32_t n = uint32_t(std::min<uint64_t>({wr - r, capacity_, frames}));
    copy_out(r, dst, n, w, stride);
    read_.store(r + n, std::memory_order_release);
    return n;
  }

  // Consumer side, as read_into, without consuming: the frames that follow the read counter.
  uint32_t peek_into(float* dst, uint32_t frames, uint32_t stride) const {
    const uint32_t w = width();
    uint64_t r = read_.load(std::memory_order_relaxed);
    uint64_t wr = write_.load(std::memory_order_acquire);
    uint32_t n = uint32_t(std::min<uint64_t>({wr - r, capacity_, frames}));
    copy_out(r, dst, n, w, stride);
    return n;
  }

  // Copies the most recent `frames` frames (ending at the write counter) without consuming.
  // Returns how many were available (at most `frames`).
  uint32_t peek_latest(float* dst, uint32_t frames) const {
    uint64_t wr = write_.load(std::memory_order_acquire);
    uint64_t r = read_.load(std::memory_order_acquire);
    uint32_t avail = uint32_t(std::min<uint64_t>(wr > r ? wr - r : 0, capacity_));
    uint32_t n = std::min(avail, frames);
    const uint32_t w = width();
    copy_out(wr - n, dst, n, w, w);
    return n;
  }

  // Empties the ring (the consumer's view). Safe while the producer runs.
  void reset() { read_.store(write_.load(std::memory_order_acquire), std::memory_order_release); }

 private:
  void copy_in(const float* src, uint32_t n, uint32_t stride) {
    const uint32_t w = width();
    uint64_t v = write_.load(std::memory_order_relaxed);
    for (uint32_t done = 0; done < n;) {
      uint32_t slot = uint32_t(v % capacity_);
      uint32_t run = std::min(n - done, capacity_ - slot);
      float* out = data_.data() + size_t(slot) * w;
      if (stride == w) {
        std::memcpy(out, src + size_t(done) * w, size_t(run) * w * sizeof(float));
      } else if (w == 2) {
        const float* in = src + size_t(done) * stride;
        for (uint32_t f = 0; f < run; ++f) {
          out[2 * f] = in[size_t(f) * stride];
          out[2 * f + 1] = in[size_t(f) * stride + 1];
        }
      } else {
        for (uint32_t f = 0; f < run; ++f)
          std::memcpy(out + size_t(f) * w, src + size_t(done + f) * stride, w * sizeof(float));
      }
      done += run;
      v += run;
    }
    write_.store(v, std::memory_order_release);
  }

  void copy_out(uint64_t from, float* dst, uint32_t n, uint32_t w, uint32_t stride) const {
    for (uint32_t done = 0; done < n;) {
      uint32_t slot = uint32_t((from + done) % capacity_);
      uint32_t run = std::min(n - done, capacity_ - slot);
      const float* in = data_.data() + size_t(slot) * w;
      if (stride == w) {
        std::memcpy(dst + size_t(done) * w, in, size_t(run) * w * sizeof(float));
      } else {
        for (uint32_t f = 0; f < run; ++f)
          std::memcpy(dst + size_t(done + f) * stride, in + size_t(f) * w, w * sizeof(float));
      }
      done += run;
    }
  }

  std::vector<float> data_;
  uint32_t capacity_ = 0;
  uint32_t max_width_ = 0;
  std::atomic<uint32_t> width_{0};
  std::atomic<uint64_t> write_{0};
  std::atomic<uint64_t> read_{0};
};

}  // namespace vemra::engine
