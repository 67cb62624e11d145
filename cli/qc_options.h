// The vemra-qc command line.
#pragma once
#include <stdexcept>
#include <string>
#include <vector>

namespace vemra::qc {

enum class QcCommand { Info, Loudness, Render, Check, Help };

struct QcRequest {
  QcCommand command = QcCommand::Help;
  // With Help: the command whose usage to print (Help itself for the overview).
  QcCommand help_for = QcCommand::Help;
  std::vector<std::string> files;  // one for info and render; one or more for loudness and check
  const std::string& file() const { return files.front(); }
  std::string renderer = "seed";  // ADM object gains: "seed" or "bs2127"
  // render: the WAV to write; check: the report to write besides standard output.
  std::string out;
  // render only
  int mode = 0;           // 0 Multichannel, 1 Spatial Audio, 2 Binaural, 3 Stereo Downmix
  double trim_db = 0.0;
  bool limiter = true;
  // Fixed head pose for the binaural modes, degrees.
  double yaw = 0.0, pitch = 0.0, roll = 0.0;
  // loudness and check
  unsigned jobs = 0;  // 0: one per core
  // check only
  std::string target;
  bool allow_warn = false;
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

extern const char* const kUsage;
// The usage and options of one command (kUsage for Help).
const char* usage_of(QcCommand command);

// `args` excludes the program name. Throws UsageError with the reason.
QcRequest parse_qc_args(const std::vector<std::string>& args);

}  // namespace vemra::qc
