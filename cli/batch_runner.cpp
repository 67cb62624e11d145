#include "cli/batch_runner.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

namespace vemra::qc {
namespace {

using Clock = std::chrono::steady_clock;

// The work of a file is taken as its size: decoding and measuring go through every byte.
uint64_t work_of(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 1 : std::max<uint64_t>(1, size);
}

class ProgressLine {
 public:
  ProgressLine(const std::vector<std::string>& files) : shown_(isatty(STDERR_FILENO) == 1), total_(files.size()) {
    for (const auto& f : files) total_work_ += work_of(f);
  }
  ~ProgressLine() {
    if (shown_ && drawn_) std::fputs("\r\033[K", stderr);
  }

  void started(const std::string& path) {
    std::lock_guard lk(m_);
    current_ = std::filesystem::path(path).filename().string();
    draw_locked();
  }
  void finished(const std::string& path) {
    std::lock_guard lk(m_);
    ++done_;
    done_work_ += work_of(path);
    draw_locked();
  }

 private:
  void draw_locked() {
    if (!shown_) return;
    std::optional<double> left;
    if (done_work_ > 0 && done_ < total_) {
      const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
      left = elapsed * double(total_work_ - std::min(done_work_, total_work_)) / double(done_work_);
    }
    std::fprintf(stderr, "\r\033[K%s", progress_text(done_, total_, current_, left).c_str());
    std::fflush(stderr);
    drawn_ = true;
  }

  const bool shown_;
  const size_t total_;
  uint64_t total_work_ = 0;
  std::mutex m_;
  size_t done_ = 0;
  uint64_t done_work_ = 0;
  std::string current_;
  bool drawn_ = false;
  const Clock::time_point start_ = Clock::now();
};

}  // namespace

std::string progress_text(size_t done, size_t total, const std::string& current, std::optional<double> seconds_left) {
  std::string text = "[" + std::to_string(done) + "/" + std::to_string(total) + "] " + current;
  if (seconds_left && std::isfinite(*seconds_left)) {
    const long s = std::lround(std::max(0.0, *seconds_left));
    char buf[48];
    std::snprintf(buf, sizeof buf, " · %ld:%02ld left", s / 60, s % 60);
    text += buf;
  }
  return text;
}

std::vector<MeasureResult> measure_all(const std::vector<std::string>& files, unsigned jobs) {
  if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
  jobs = unsigned(std::min<size_t>(jobs, files.size()));
  std::vector<std::optional<MeasureResult>> slots(files.size());
  ProgressLine progress(files);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < files.size();) {
      progress.started(files[i]);
      try {
        slots[i] = atmos::qc_measure(files[i]);
      } catch (const std::exception& e) {
        slots[i] = MeasureResult::failure(files[i] + ": " + e.what());
      }
      progress.finished(files[i]);
    }
  };
  std::vector<std::jthread> workers;
  for (unsigned j = 1; j < jobs; ++j) workers.emplace_back(work);
  work();
  workers.clear();
  std::vector<MeasureResult> out;
  out.reserve(files.size());
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

}  // namespace vemra::qc
