#include <cstdio>
#include <string>

#include "cli/qc_commands.h"

namespace vemra::qc {
namespace {

std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

}  // namespace

int fail(const std::string& message) {
  std::fprintf(stderr, "vemra-qc: %s\n", one_line(message).c_str());
  return 1;
}

void warn_truncated(const std::string& path, const adm::WavExtent& extent) {
  std::fprintf(stderr, "vemra-qc: warning: %s is truncated: its header declares %llu frames, the file holds %llu\n",
               one_line(path).c_str(), static_cast<unsigned long long>(extent.frames_declared),
               static_cast<unsigned long long>(extent.frames_found));
}

}  // namespace vemra::qc
