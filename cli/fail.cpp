#include <cstdio>
#include <string>

#include "cli/qc_commands.h"

namespace vemra::qc {

int fail(const std::string& message) {
  // One line, whatever the message holds.
  std::string line = message;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  std::fprintf(stderr, "vemra-qc: %s\n", line.c_str());
  return 1;
}

}  // namespace vemra::qc
