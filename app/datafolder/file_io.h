// Whole-file reads and writes that report the system's error text.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

#include "app/datafolder/result.h"

namespace vemra::app {

// An owned file descriptor.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now so a failing close (a delayed write error) can be reported.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

Result<std::string> read_whole_file(const std::filesystem::path& path);
// Creates or truncates `path` and writes `bytes`.
Result<> write_whole_file(const std::filesystem::path& path, std::string_view bytes);
// Text of the current errno.
std::string errno_text();

}  // namespace vemra::app
