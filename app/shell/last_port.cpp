#include "app/shell/last_port.h"

#include <fstream>
#include <string>
#include <system_error>

namespace vemra::app {
namespace fs = std::filesystem;

std::optional<uint16_t> read_last_port(const fs::path& folder) {
  std::ifstream in(folder / kLastPortFile);
  std::string text;
  if (!in || !std::getline(in, text) || text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + unsigned(c - '0');
  }
  if (value < 1024 || value > 65535) return std::nullopt;
  return uint16_t(value);
}

bool remember_port(const fs::path& folder, uint16_t port) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path target = folder / kLastPortFile;
  const fs::path temp = folder / (std::string(kLastPortFile) + ".tmp");
  {
    std::ofstream out(temp, std::ios::trunc);
    if (!(out << port << '\n') || !out.flush()) return false;
  }
  fs::rename(temp, target, ec);
  return !ec;
}

}  // namespace vemra::app
