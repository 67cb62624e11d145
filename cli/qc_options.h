// The vemra-qc command line.
#pragma once
#include <stdexcept>
#include <string>
#include <vector>

namespace vemra::qc {

enum class QcCommand { Info, Loudness, Render, Help };

struct QcRequest {
  QcCommand command = QcCommand::Help;
  std::string file;
  std::string renderer = "seed";  // ADM object gains: "seed" or "bs2127"
  // render only
  std::string out;
  int mode = 0;           // 0 Multichannel, 1 Spatial Audio, 2 Binaural, 3 Stereo Downmix
  double trim_db = 0.0;
  bool limiter = true;
  // Fixed head pose for the binaural modes, degrees.
  double yaw = 0.0, pitch = 0.0, roll = 0.0;
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

extern const char* const kUsage;

// `args` excludes the program name. Throws UsageError with the reason.
QcRequest parse_qc_args(const std::vector<std::string>& args);

}  // namespace vemra::qc
