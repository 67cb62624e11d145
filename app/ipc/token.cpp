#include "app/ipc/token.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace vemra::app {

std::string make_token() {
  unsigned char bytes[32];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed: cannot create the access token");
    }
    filled += static_cast<size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(sizeof bytes * 2);
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

bool token_equals(std::string_view expected, std::string_view given) {
  if (expected.empty() || expected.size() != given.size()) return false;
  volatile uint8_t diff = 0;
  for (size_t i = 0; i < expected.size(); ++i)
    diff = diff | static_cast<uint8_t>(expected[i] ^ given[i]);
  return diff == 0;
}

}  // namespace vemra::app
