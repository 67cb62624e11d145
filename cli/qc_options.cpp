#include "cli/qc_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace vemra::qc {

const char* const kUsage =
    "usage: vemra-qc info FILE | vemra-qc loudness FILE | "
    "vemra-qc render FILE --out OUT.wav [--mode 0|1|2|3] [--trim DB] [--no-limiter] "
    "[--yaw DEG] [--pitch DEG] [--roll DEG]; info, loudness and render take [--renderer seed|bs2127]";

namespace {

double parse_number(const std::string& option, const char* what, const std::string& text) {
  errno = 0;
  char* end = nullptr;
  double v = text.empty() ? NAN : std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(v))
    throw UsageError(option + " needs a number of " + what + (text.empty() ? "" : ", not " + text));
  return v;
}

int parse_mode(const std::string& text) {
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '3') return text[0] - '0';
  throw UsageError("--mode must be 0, 1, 2 or 3, not " + text);
}

bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (std::filesystem::equivalent(a, b, ec)) return true;
  return std::filesystem::weakly_canonical(a, ec) == std::filesystem::weakly_canonical(b, ec) && !ec;
}

}  // namespace

QcRequest parse_qc_args(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("no command given");
  QcRequest r;
  const std::string& name = args[0];
  if (name == "-h" || name == "--help" || name == "help") {
    if (args.size() > 1) throw UsageError("help takes no arguments");
    return r;
  }
  if (name == "info") r.command = QcCommand::Info;
  else if (name == "loudness") r.command = QcCommand::Loudness;
  else if (name == "render") r.command = QcCommand::Render;
  else throw UsageError("unknown command " + name);

  bool have_file = false, have_out = false, only_files = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const char* option) -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(std::string(option) + " needs a value");
      return args[++i];
    };
    bool is_option = !only_files && a.size() > 1 && a[0] == '-';
    if (!only_files && a == "--") {
      only_files = true;
    } else if (is_option && a == "--renderer") {
      r.renderer = value("--renderer");
      if (r.renderer != "seed" && r.renderer != "bs2127")
        throw UsageError("--renderer must be seed or bs2127, not " + r.renderer);
    } else if (is_option && r.command == QcCommand::Render && a == "--out") {
      r.out = value("--out");
      if (r.out.empty()) throw UsageError("--out needs a file name");
      have_out = true;
    } else if (is_option && r.command == QcCommand::Render && a == "--mode") {
      r.mode = parse_mode(value("--mode"));
    } else if (is_option && r.command == QcCommand::Render && a == "--trim") {
      r.trim_db = parse_number(a, "decibels", value("--trim"));
    } else if (is_option && r.command == QcCommand::Render && (a == "--yaw" || a == "--pitch" || a == "--roll")) {
      double& angle = a == "--yaw" ? r.yaw : a == "--pitch" ? r.pitch : r.roll;
      angle = parse_number(a, "degrees", value(a.c_str()));
    } else if (is_option && r.command == QcCommand::Render && a == "--no-limiter") {
      r.limiter = false;
    } else if (is_option) {
      throw UsageError("unknown option " + a + " for " + name);
    } else {
      if (have_file) throw UsageError(name + " takes one FILE");
      r.file = a;
      have_file = true;
    }
  }
  if (!have_file || r.file.empty()) throw UsageError(name + " needs a FILE");
  if (r.command == QcCommand::Render) {
    if (!have_out) throw UsageError("render needs --out OUT.wav");
    // Rendering over the master would destroy it.
    if (same_file(r.file, r.out)) throw UsageError("--out must not be the input file");
    if ((r.yaw != 0 || r.pitch != 0 || r.roll != 0) && r.mode != 1 && r.mode != 2)
      throw UsageError("--yaw, --pitch and --roll need --mode 1 or 2");
  }
  return r;
}

}  // namespace vemra::qc
