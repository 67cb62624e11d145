#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cli/batch_runner.h"
#include "cli/check_report.h"
#include "cli/qc_commands.h"

namespace vemra::qc {
namespace {

// The report appears whole or not at all: written beside its place, then renamed over it.
bool write_report(const std::string& path, const std::string& text, std::string& error) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  fs::path temp = target;
  temp += ".partial";
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    if (!(f << text) || !f.flush()) {
      error = path + ": the report could not be written";
      std::error_code ec;
      fs::remove(temp, ec);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    error = path + ": " + ec.message();
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace

int run_check(const QcRequest& request) {
  const auto* target = delivery::find_target(request.target);
  if (!target) return kExitUsage;  // parse_qc_args has refused it already
  const auto results = measure_all(request.files, request.jobs);
  for (size_t i = 0; i < results.size(); ++i)
    if (results[i].ok() && results[i].value().truncated) warn_truncated(request.files[i], *results[i].value().truncated);
  const CheckOutcome outcome = judge_files(*target, request.files, results, request.allow_warn);
  const std::string text = outcome.report.dump(2) + "\n";
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  if (!request.out.empty()) {
    std::string error;
    if (!write_report(request.out, text, error)) {
      fail(error);
      return outcome.exit_status == kExitPass ? kExitNotPassed : outcome.exit_status;
    }
  }
  return outcome.exit_status;
}

}  // namespace vemra::qc
