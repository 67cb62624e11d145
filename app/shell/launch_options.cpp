#include "app/shell/launch_options.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace vemra::app {

const char* const kLaunchUsage =
    "usage: vemra-player [--serve] [--port N] [FILE…]\n"
    "  --serve    serve the page to a browser instead of opening a window\n"
    "  --port N   listen on 127.0.0.1:N (0: any free port)";

namespace {

uint16_t parse_port(const std::string& text) {
  if (text.empty() || text.size() > 5) throw std::invalid_argument("--port needs a number from 0 to 65535");
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') throw std::invalid_argument("--port needs a number from 0 to 65535");
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) throw std::invalid_argument("--port needs a number from 0 to 65535");
  return static_cast<uint16_t>(value);
}

// The page opens files by absolute path; the program's working folder means nothing to it.
std::string absolute_path(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

}  // namespace

LaunchOptions parse_launch_options(const std::vector<std::string>& args) {
  LaunchOptions options;
  bool only_files = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!only_files && a == "--") {
      only_files = true;
    } else if (!only_files && (a == "--help" || a == "-h")) {
      options.help = true;
    } else if (!only_files && a == "--serve") {
      options.serve = true;
    } else if (!only_files && a == "--port") {
      if (i + 1 >= args.size()) throw std::invalid_argument("--port needs a number from 0 to 65535");
      options.port = parse_port(args[++i]);
    } else if (!only_files && a.rfind("--port=", 0) == 0) {
      options.port = parse_port(a.substr(7));
    } else if (!only_files && a.size() > 1 && a[0] == '-') {
      throw std::invalid_argument("unknown option " + a);
    } else if (a.empty()) {
      throw std::invalid_argument("an empty FILE was given");
    } else {
      options.files.push_back(absolute_path(a));
    }
  }
  return options;
}

}  // namespace vemra::app
