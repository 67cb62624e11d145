// The compare ring: B's decoder writes, the render callback reads in lock-step with A.
// Counters are free-running 64-bit frame numbers; the slot of frame v is v % capacity and one
// slot always stays empty. The reader may run ahead of the writer (B decoding late): it then
// reads silence, and the frames written late fall behind the read counter and are never played.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace vemra::compare {

class CompareRing {
 public:
  // Not real-time safe. False when out of memory or the sizes are unusable.
  bool allocate(uint32_t capacity, uint32_t width) {
    if (capacity < 2 || width == 0) return false;
    try {
      data_.assign(size_t(capacity) * width, 0.0f);
    } catch (const std::bad_alloc&) {
      return false;
    }
    capacity_ = capacity;
    width_ = width;
    reset();
    return true;
  }
  void release() {
    std::vector<float>().swap(data_);
    capacity_ = width_ = 0;
    reset();
  }
  // Only while neither side runs.
  void reset() {
    write_.store(0, std::memory_order_release);
    read_.store(0, std::memory_order_release);
  }

  uint32_t capacity() const { return capacity_; }
  uint32_t width() const { return width_; }
  uint64_t write_index() const { return write_.load(std::memory_order_acquire); }
  uint64_t read_index() const { return read_.load(std::memory_order_acquire); }

  // Producer.
  uint32_t free_frames() const {
    if (!capacity_) return 0;
    const uint64_t w = write_.load(std::memory_order_relaxed);
    const uint64_t r = read_.load(std::memory_order_acquire);
    const uint64_t used = w > r ? std::min<uint64_t>(w - r, capacity_ - 1) : 0;
    return uint32_t(capacity_ - 1 - used);
  }
  // Writes up to `frames` width-wide frames; returns how many fitted.
  uint32_t write(const float* src, uint32_t frames) {
    const uint32_t n = std::min(frames, free_frames());
    uint64_t v = write_.load(std::memory_order_relaxed);
    for (uint32_t done = 0; done < n;) {
      const uint32_t slot = uint32_t(v % capacity_);
      const uint32_t run = std::min(n - done, capacity_ - slot);
      std::memcpy(&data_[size_t(slot) * width_], src + size_t(done) * width_, sizeof(float) * run * width_);
      done += run;
      v += run;
    }
    write_.store(v, std::memory_order_release);
    return n;
  }

  // Consumer (real-time): copies what is available of the next `taken` frames to dst, zeroes
  // the rest, and advances the read counter by `taken` in every case.
  void read_sync(float* dst, uint32_t taken) {
    const uint64_t r = read_.load(std::memory_order_relaxed);
    const uint64_t w = write_.load(std::memory_order_acquire);
    const uint64_t available = w >= r && w - r <= capacity_ ? w - r : 0;
    const uint32_t n = uint32_t(std::min<uint64_t>(available, taken));
    for (uint32_t done = 0; done < n;) {
      const uint32_t slot = uint32_t((r + done) % capacity_);
      const uint32_t run = std::min(n - done, capacity_ - slot);
      std::memcpy(dst + size_t(done) * width_, &data_[size_t(slot) * width_], sizeof(float) * run * width_);
      done += run;
    }
    std::fill(dst + size_t(n) * width_, dst + size_t(taken) * width_, 0.0f);
    read_.store(r + taken, std::memory_order_release);
  }
  // Consumer: moves the read counter forward to `frame` (never back).
  void skip_to(uint64_t frame) {
    if (frame > read_.load(std::memory_order_relaxed)) read_.store(frame, std::memory_order_release);
  }

 private:
  std::vector<float> data_;
  uint32_t capacity_ = 0;
  uint32_t width_ = 0;
  std::atomic<uint64_t> write_{0};
  std::atomic<uint64_t> read_{0};
};

}  // namespace vemra::compare
