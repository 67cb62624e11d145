#include "cli/qc_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "vemra-engine/src/delivery/delivery.h"

namespace vemra::qc {

const char* const kUsage =
    "usage: vemra-qc info FILE | vemra-qc loudness FILE... [--jobs N] | "
    "vemra-qc render FILE --out OUT.wav [--mode 0|1|2|3] [--trim DB] [--no-limiter] "
    "[--yaw DEG] [--pitch DEG] [--roll DEG] | "
    "vemra-qc check FILE... --target ID [--allow-warn] [--jobs N] [--out REPORT.json]\n"
    "Every command takes --renderer seed|bs2127. vemra-qc COMMAND --help describes one command.";

namespace {

const char* const kInfoUsage =
    "usage: vemra-qc info FILE [--renderer seed|bs2127]\n"
    "Prints the probe, the ADM plan summary and the timecode frame rate of FILE as JSON.\n"
    "  --renderer R    ADM object gains: seed (default) or bs2127 (ITU-R BS.2127)";

const char* const kLoudnessUsage =
    "usage: vemra-qc loudness FILE... [--jobs N]\n"
    "Plays each FILE offline through the engine and prints its loudness snapshot as JSON (for\n"
    "several files, an array of {\"path\", \"loudness\"} or {\"path\", \"error\"}). A WAV file that holds\n"
    "fewer frames than its header declares is measured as it is, with a warning on standard error.\n"
    "  --jobs N   files measured at once (default: one per core)\n"
    "Exit status: 0 measured, 1 a file could not be measured, 2 bad usage.";

const char* const kRenderUsage =
    "usage: vemra-qc render FILE --out OUT.wav [--mode 0|1|2|3] [--trim DB] [--no-limiter]\n"
    "                      [--yaw DEG] [--pitch DEG] [--roll DEG] [--renderer seed|bs2127]\n"
    "Renders FILE offline and writes the device-side output as a 32-bit float WAV.\n"
    "  --mode M        0 multichannel (default), 1 spatial audio, 2 binaural, 3 stereo downmix\n"
    "  --trim DB       output trim, -24 to +6 dB\n"
    "  --no-limiter    leave the output limiter off\n"
    "  --yaw/--pitch/--roll DEG   fixed head pose for modes 1 and 2\n"
    "  --renderer R    ADM object gains: seed (default) or bs2127 (ITU-R BS.2127)\n"
    "Exit status: 0 written, 1 the file could not be rendered, 2 bad usage.";

const char* const kCheckUsage =
    "usage: vemra-qc check FILE... --target ID [--allow-warn] [--jobs N] [--out REPORT.json]\n"
    "Measures each FILE and judges it against a delivery target with the loudness panel's rules;\n"
    "prints one JSON document with the target and, per file, its figures, the loudness and true-peak\n"
    "statuses and a verdict: pass, warn, fail or no data. A WAV cut short in transfer fails.\n"
    "  --target ID     apple, spotify, youtube, amazon, ebu, atsc, atmos-music, atmos-netflix\n"
    "  --allow-warn    a warn counts as a pass for the exit status\n"
    "  --jobs N        files measured at once (default: one per core)\n"
    "  --out FILE      also write the JSON document to FILE\n"
    "Exit status: 0 every file passes, 1 a file warns, fails or has no data, 2 bad usage,\n"
    "3 a file could not be read.";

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

unsigned parse_jobs(const std::string& text) {
  constexpr unsigned kMaxJobs = 256;
  unsigned v = 0;
  bool digits = !text.empty() && text.size() <= 3;
  for (char c : text) {
    if (c < '0' || c > '9') digits = false;
    else v = v * 10 + unsigned(c - '0');
  }
  if (!digits || v == 0 || v > kMaxJobs) throw UsageError("--jobs needs a whole number from 1 to 256, not " + text);
  return v;
}

std::string target_ids() {
  std::string ids;
  for (const auto& t : delivery::delivery_targets()) ids += (ids.empty() ? "" : ", ") + std::string(t.id);
  return ids;
}

bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (std::filesystem::equivalent(a, b, ec)) return true;
  return std::filesystem::weakly_canonical(a, ec) == std::filesystem::weakly_canonical(b, ec) && !ec;
}

}  // namespace

const char* usage_of(QcCommand command) {
  switch (command) {
    case QcCommand::Info: return kInfoUsage;
    case QcCommand::Loudness: return kLoudnessUsage;
    case QcCommand::Render: return kRenderUsage;
    case QcCommand::Check: return kCheckUsage;
    case QcCommand::Help: break;
  }
  return kUsage;
}

QcRequest parse_qc_args(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("no command given");
  QcRequest r;
  const std::string& name = args[0];
  if (name == "-h" || name == "--help" || name == "help") {
    if (args.size() > 2) throw UsageError("help takes at most a command");
    if (args.size() == 2) r.help_for = parse_qc_args({args[1], "--help"}).help_for;
    return r;
  }
  if (name == "info") r.command = QcCommand::Info;
  else if (name == "loudness") r.command = QcCommand::Loudness;
  else if (name == "render") r.command = QcCommand::Render;
  else if (name == "check") r.command = QcCommand::Check;
  else throw UsageError("unknown command " + name);

  const bool render = r.command == QcCommand::Render, check = r.command == QcCommand::Check;
  const bool batch = r.command == QcCommand::Loudness || check;
  bool have_out = false, only_files = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const char* option) -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(std::string(option) + " needs a value");
      return args[++i];
    };
    bool is_option = !only_files && a.size() > 1 && a[0] == '-';
    if (!only_files && a == "--") {
      only_files = true;
    } else if (is_option && (a == "--help" || a == "-h")) {
      QcRequest help;
      help.help_for = r.command;
      return help;
    } else if (is_option && a == "--renderer") {
      r.renderer = value("--renderer");
      if (r.renderer != "seed" && r.renderer != "bs2127")
        throw UsageError("--renderer must be seed or bs2127, not " + r.renderer);
    } else if (is_option && (render || check) && a == "--out") {
      r.out = value("--out");
      if (r.out.empty()) throw UsageError("--out needs a file name");
      have_out = true;
    } else if (is_option && render && a == "--mode") {
      r.mode = parse_mode(value("--mode"));
    } else if (is_option && render && a == "--trim") {
      r.trim_db = parse_number(a, "decibels", value("--trim"));
    } else if (is_option && render && (a == "--yaw" || a == "--pitch" || a == "--roll")) {
      double& angle = a == "--yaw" ? r.yaw : a == "--pitch" ? r.pitch : r.roll;
      angle = parse_number(a, "degrees", value(a.c_str()));
    } else if (is_option && render && a == "--no-limiter") {
      r.limiter = false;
    } else if (is_option && batch && a == "--jobs") {
      r.jobs = parse_jobs(value("--jobs"));
    } else if (is_option && check && a == "--target") {
      r.target = value("--target");
    } else if (is_option && check && a == "--allow-warn") {
      r.allow_warn = true;
    } else if (is_option) {
      throw UsageError("unknown option " + a + " for " + name);
    } else {
      if (a.empty()) throw UsageError(name + " needs a FILE, not an empty name");
      if (!batch && !r.files.empty()) throw UsageError(name + " takes one FILE");
      r.files.push_back(a);
    }
  }
  if (r.files.empty()) throw UsageError(name + (batch ? " needs at least one FILE" : " needs a FILE"));
  if (render) {
    if (!have_out) throw UsageError("render needs --out OUT.wav");
    // Rendering over the master would destroy it.
    if (same_file(r.file(), r.out)) throw UsageError("--out must not be the input file");
    if ((r.yaw != 0 || r.pitch != 0 || r.roll != 0) && r.mode != 1 && r.mode != 2)
      throw UsageError("--yaw, --pitch and --roll need --mode 1 or 2");
  }
  if (check) {
    if (r.target.empty()) throw UsageError("check needs --target ID (" + target_ids() + ")");
    if (!delivery::find_target(r.target)) throw UsageError("unknown target " + r.target + " (" + target_ids() + ")");
    if (have_out)
      for (const auto& f : r.files)
        if (same_file(f, r.out)) throw UsageError("--out must not be one of the files checked");
  }
  return r;
}

}  // namespace vemra::qc
