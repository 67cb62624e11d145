// vemra-player [--serve] [--port N] [FILE…]
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vemra::app {

struct LaunchOptions {
  bool serve = false;              // browser mode even when a display exists
  bool help = false;               // print the usage and exit
  std::optional<uint16_t> port;    // 0: any free port; unset: the last port, else any free one
  std::vector<std::string> files;  // absolute paths, in the order given
};

extern const char* const kLaunchUsage;

// Throws std::invalid_argument with the reason on a bad command line.
LaunchOptions parse_launch_options(const std::vector<std::string>& args);

}  // namespace vemra::app
