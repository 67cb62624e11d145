#include "app/notes/blake3_hex.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <blake3.h>

#include "app/datafolder/file_io.h"

namespace vemra::app {
namespace {

std::string finish_hex(blake3_hasher& hasher) {
  uint8_t out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, out, BLAKE3_OUT_LEN);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * BLAKE3_OUT_LEN);
  for (uint8_t b : out) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 15]);
  }
  return hex;
}

}  // namespace

std::string blake3_hex(std::string_view bytes) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  return finish_hex(hasher);
}

Result<std::string> blake3_hex_of_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(errno_text());
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text());
    }
    if (n == 0) break;
    blake3_hasher_update(&hasher, buf, static_cast<size_t>(n));
  }
  return finish_hex(hasher);
}

}  // namespace vemra::app
