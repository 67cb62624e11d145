#include "app/shell/export_save_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include <glib.h>

#include "app/ipc/command_registry.h"

namespace vemra::app {
namespace {

int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

// Writes all of `bytes`; false with errno set.
bool write_all(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// A new file beside `target` with a name nobody else uses; -1 with errno set.
int create_temporary_beside(const std::filesystem::path& target, std::string& temp) {
  std::random_device seed;
  std::mt19937_64 pick(uint64_t(seed()) << 32 | seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%012llx.part", static_cast<unsigned long long>(pick() & 0xFFFFFFFFFFFFull));
    temp = (target.parent_path() / ("." + target.filename().string() + suffix)).string();
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// The file a save replaces: a symbolic link's target, so the link survives the rename.
std::filesystem::path replaced_file(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_symlink(path, ec)) {
    auto target = std::filesystem::canonical(path, ec);
    if (!ec) return target;
  }
  return path;
}

}  // namespace

// GLib's decoder skips anything outside the alphabet, so the text is checked here first.
std::optional<std::string> decode_base64_strict(std::string_view text, std::string& error) {
  size_t padding = 0;
  while (padding < text.size() && padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  size_t body = text.size() - padding;
  for (size_t i = 0; i < body; ++i) {
    if (symbol_value(static_cast<unsigned char>(text[i])) < 0) {
      error = "Invalid symbol " + std::to_string(static_cast<unsigned char>(text[i])) + ", offset " + std::to_string(i) + ".";
      return std::nullopt;
    }
  }
  if (text.size() % 4 != 0) {
    error = text.size() % 4 == 1 ? "Encoded text cannot have a 6-bit remainder." : "Invalid padding";
    return std::nullopt;
  }
  if (body % 4 == 1) {
    error = "Invalid padding";
    return std::nullopt;
  }
  // The bits a short final group leaves over must be zero, or two texts would decode alike.
  if (padding > 0) {
    int last = symbol_value(static_cast<unsigned char>(text[body - 1]));
    int unused_mask = padding == 2 ? 0x0F : 0x03;
    if (last & unused_mask) {
      error = "Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[body - 1])) + ", offset " +
              std::to_string(body - 1) + ".";
      return std::nullopt;
    }
  }
  if (text.empty()) return std::string();
  std::string copy(text);
  gsize length = 0;
  guchar* bytes = g_base64_decode(copy.c_str(), &length);
  std::string out(reinterpret_cast<const char*>(bytes), length);
  g_free(bytes);
  return out;
}

void export_save_file(const std::string& path, const std::string& data_base64) {
  std::string error;
  std::optional<std::string> bytes = decode_base64_strict(data_base64, error);
  if (!bytes) throw CommandError("base64 decode failed: " + error);

  const std::filesystem::path target = replaced_file(path);
  std::string temp;
  int fd = create_temporary_beside(target, temp);
  if (fd < 0) throw CommandError("failed to write " + path + ": " + os_error(errno));
  auto fail = [&](int code) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    throw CommandError("failed to write " + path + ": " + os_error(code));
  };
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 07777) != 0) fail(errno);
  if (!write_all(fd, *bytes) || ::fsync(fd) != 0) fail(errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) fail(errno);
  // The rename itself reaches the disk with the folder.
  int dir = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace vemra::app
