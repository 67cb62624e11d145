// Outputs without hardware. The Virtual and Capture units pull one period at absolute
// deadlines of a monotonic clock (no drift however long they run); the offline capture pulls
// whenever its gate has frames ready, as fast as they come.
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "native/output/backends.h"
#include "native/output/float_wav_writer.h"

namespace vemra::output {
namespace {

constexpr uint32_t kPeriodFrames = 1024;
constexpr uint32_t kOfflineMaxFrames = 4096;

int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Planar float buffers for one pull, allocated before the thread starts.
class PlanarBuffers {
 public:
  void allocate(uint32_t channels, uint32_t frames) {
    storage_.assign(size_t(channels) * frames, 0.0f);
    pointers_.resize(channels);
    for (uint32_t c = 0; c < channels; ++c) pointers_[c] = storage_.data() + size_t(c) * frames;
    frames_ = frames;
  }
  void release() {
    storage_ = {};
    pointers_ = {};
  }
  BufferList list(uint32_t frames) {
    std::memset(storage_.data(), 0, storage_.size() * sizeof(float));
    return BufferList{uint32_t(pointers_.size()), frames, pointers_.data()};
  }
  const float* const* planes() const { return pointers_.data(); }

 private:
  std::vector<float> storage_;
  std::vector<float*> pointers_;
  uint32_t frames_ = 0;
};

// What the clocked and offline units share: format, callback, buffers and the capture file.
class ThreadedOutput : public OutputUnit {
 public:
  explicit ThreadedOutput(std::string capture_path) : capture_path_(std::move(capture_path)) {}
  // The engine reads failure() before it lets the unit go; nothing is left to report here.
  ~ThreadedOutput() override {
    uninitialize();
    finish();
  }

  int set_device(const std::string&) override { return 0; }  // one fixed device
  int set_stream_format(const StreamFormat& format) override {
    if (initialized_) return -2;
    if (!(format.sample_rate >= 1 && format.sample_rate <= 1536000) || format.channels == 0 ||
        format.channels > 1024)
      return -1;
    format_ = format;
    return 0;
  }
  void set_render_callback(RenderCallback callback, void* user) override {
    if (running_) return;
    callback_ = callback;
    user_ = user;
  }
  int initialize() override {
    if (initialized_) return 0;
    buffers_.allocate(format_.channels, max_frames());
    initialized_ = true;
    return 0;
  }
  void uninitialize() override {
    stop();  // also brings the capture header up to date
    if (!initialized_) return;
    buffers_.release();
    initialized_ = false;
  }
  int start() override {
    if (!initialized_) return -2;
    if (running_) return 0;
    if (thread_.joinable()) thread_.join();  // a run that ended by itself
    if (!capture_path_.empty() && !open_capture()) return -1;
    stop_requested_ = false;
    running_ = true;
    thread_ = std::thread([this] {
      run();
      running_ = false;  // stop() still joins and brings the file up to date
      ended();
    });
    return 0;
  }
  void stop() override {
    stop_requested_ = true;
    if (thread_.joinable()) thread_.join();
    running_ = false;
    if (writer_.is_open() && !writer_.sync_header()) record_failure(Step::kWrite, writer_.error_number());
  }
  void finish() override {
    stop();
    if (writer_.is_open() && !writer_.close()) record_failure(Step::kWrite, writer_.error_number());
  }
  std::string failure() const override {
    const int err = failure_errno_.load(std::memory_order_acquire);
    if (!err) return {};
    const char* what = failure_step_ == Step::kCreate ? "created" : "written";
    return capture_path_ + ": the output file could not be " + what + ": " + std::strerror(err);
  }
  bool running() const override { return running_; }

 protected:
  virtual uint32_t max_frames() const = 0;
  virtual void run() = 0;
  virtual void ended() {}

  // One pull of `frames` frames at `timestamp_ns`, recorded when capturing. False when the
  // capture could not be written: the unit then stops pulling.
  bool pull(uint32_t frames, uint64_t timestamp_ns) {
    render_into(buffers_, frames, timestamp_ns);
    return record(buffers_.planes(), frames);
  }
  void render_into(PlanarBuffers& buffers, uint32_t frames, uint64_t timestamp_ns) {
    BufferList list = buffers.list(frames);
    if (callback_) callback_(user_, timestamp_ns, list);
  }
  // Appends to the capture (when capturing). Called by one thread at a time.
  bool record(const float* const* planes, uint32_t frames) {
    if (!writer_.is_open() || writer_.write_planar(planes, frames)) return true;
    record_failure(Step::kWrite, writer_.error_number());
    return false;
  }

  StreamFormat format_;
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> running_{false};

 private:
  enum class Step { kCreate, kWrite };

  // Keeps the first failure only. Recorded by the pull thread (or the offline capture's writer
  // thread, which it joins), or by a control thread while no pull thread runs, so never by two
  // at once.
  void record_failure(Step step, int err) {
    if (failure_errno_.load(std::memory_order_relaxed)) return;
    failure_step_ = step;
    failure_errno_.store(err > 0 ? err : EIO, std::memory_order_release);
  }

  // A re-initialisation with the same format (a device or mode change) keeps appending to the
  // capture; a new format starts the file again. A unit whose capture failed stays failed.
  bool open_capture() {
    if (failure_errno_.load(std::memory_order_acquire)) return false;
    const uint32_t rate = uint32_t(format_.sample_rate + 0.5);
    if (writer_.is_open() && writer_channels_ == format_.channels && writer_rate_ == rate) return true;
    writer_channels_ = format_.channels;
    writer_rate_ = rate;
    if (writer_.open(capture_path_, format_.channels, rate, nullptr)) return true;
    record_failure(Step::kCreate, errno);
    return false;
  }

  std::string capture_path_;
  std::atomic<int> failure_errno_{0};
  Step failure_step_ = Step::kCreate;
  RenderCallback callback_ = nullptr;
  void* user_ = nullptr;
  bool initialized_ = false;
  PlanarBuffers buffers_;
  FloatWavWriter writer_;  // closed (and finalised) with the unit
  uint32_t writer_channels_ = 0;
  uint32_t writer_rate_ = 0;
  std::thread thread_;
};

class ClockedOutput final : public ThreadedOutput {
 public:
  using ThreadedOutput::ThreadedOutput;
  ~ClockedOutput() override { uninitialize(); }

 private:
  uint32_t max_frames() const override { return kPeriodFrames; }
  void run() override {
    const int64_t origin = monotonic_ns();
    const double period_ns = kPeriodFrames * 1e9 / format_.sample_rate;
    for (uint64_t period = 0; !stop_requested_.load(std::memory_order_relaxed); ++period) {
      const int64_t deadline = origin + int64_t(double(period) * period_ns);
      timespec ts{time_t(deadline / 1000000000), long(deadline % 1000000000)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
      }
      if (stop_requested_.load(std::memory_order_relaxed)) break;
      if (!pull(kPeriodFrames, uint64_t(deadline))) break;
    }
  }
};

// Pulls as fast as the gate allows; a writer thread of its own interleaves and writes what was
// pulled, so the file is written while the next slice renders.
class OfflineCapture final : public ThreadedOutput {
 public:
  OfflineCapture(std::string path, PullGate* gate) : ThreadedOutput(std::move(path)), gate_(gate) {}
  ~OfflineCapture() override { uninitialize(); }

  int initialize() override {
    if (int st = ThreadedOutput::initialize()) return st;
    for (auto& s : slots_) s.buffers.allocate(format_.channels, kOfflineMaxFrames);
    return 0;
  }
  void uninitialize() override {
    ThreadedOutput::uninitialize();
    for (auto& s : slots_) s.buffers.release();
  }

 private:
  static constexpr size_t kSlots = 2;  // one being written while the next renders
  struct Slot {
    PlanarBuffers buffers;
    uint32_t frames = 0;
  };

  uint32_t max_frames() const override { return kOfflineMaxFrames; }

  void run() override {
    filled_ = 0;
    pulling_done_ = false;
    write_failed_ = false;
    std::thread writer([this] { write_slots(); });
    uint64_t frames = 0;
    size_t next = 0;
    while (!stop_requested_.load(std::memory_order_relaxed) && !write_failed_.load()) {
      bool finished = false;
      const uint32_t ready = gate_ ? gate_->frames_ready(&finished) : 0;
      if (ready == 0) {
        if (finished || !gate_) break;
        continue;  // the gate has waited a little for the decoder already
      }
      // Everything the gate allowed is pulled before it is asked again.
      for (uint32_t left = ready; left > 0 && !write_failed_.load();) {
        const uint32_t n = std::min(left, kOfflineMaxFrames);
        {
          std::unique_lock lk(m_);
          cv_.wait(lk, [&] { return filled_ < kSlots || write_failed_.load(); });
        }
        if (write_failed_.load()) break;
        Slot& slot = slots_[next];
        render_into(slot.buffers, n, uint64_t(double(frames) * 1e9 / format_.sample_rate));
        slot.frames = n;
        {
          std::lock_guard lk(m_);
          ++filled_;
        }
        cv_.notify_all();
        next = (next + 1) % kSlots;
        frames += n;
        left -= n;
      }
      gate_->pulled();
    }
    {
      std::lock_guard lk(m_);
      pulling_done_ = true;
    }
    cv_.notify_all();
    writer.join();  // everything pulled is in the file before the unit reports it stopped
  }

  void write_slots() {
    for (size_t next = 0;; next = (next + 1) % kSlots) {
      {
        std::unique_lock lk(m_);
        cv_.wait(lk, [&] { return filled_ > 0 || pulling_done_; });
        if (filled_ == 0) return;
      }
      const Slot& slot = slots_[next];
      const bool ok = record(slot.buffers.planes(), slot.frames);
      {
        std::lock_guard lk(m_);
        --filled_;
        if (!ok) write_failed_ = true;
      }
      cv_.notify_all();
      if (!ok) return;
    }
  }

  void ended() override {
    if (gate_) gate_->ended();
  }

  PullGate* gate_;
  Slot slots_[kSlots];
  std::mutex m_;
  std::condition_variable cv_;
  size_t filled_ = 0;  // slots pulled and not yet written, oldest first
  bool pulling_done_ = false;
  std::atomic<bool> write_failed_{false};
};

}  // namespace

std::optional<std::string> capture_output_path() {
  const char* v = std::getenv(kCaptureEnv);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

std::unique_ptr<OutputUnit> make_clocked_output(const std::string& capture_path) {
  return std::make_unique<ClockedOutput>(capture_path);
}

std::unique_ptr<OutputUnit> create_offline_capture(const std::string& path, PullGate* gate) {
  if (path.empty() || !gate) return nullptr;
  return std::make_unique<OfflineCapture>(path, gate);
}

void log_line(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fprintf(stderr, "%s\n", line);
}

}  // namespace vemra::output
