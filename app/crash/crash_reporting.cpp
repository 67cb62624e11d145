#include "app/crash/crash_reporting.h"

#include <string>
#include <system_error>

#include "app/crash/metrics_bridge.h"
#include "app/crash/panic_hook.h"
#include "app/datafolder/file_io.h"

namespace vemra::app {

namespace fs = std::filesystem;

bool crash_reporting_opted_in(const fs::path& data_dir) {
  auto flag = read_whole_file(data_dir / kDiagnosticsFolderName / kCrashFlagName);
  if (!flag) return false;
  const std::string& text = flag.value();
  constexpr const char* kSpace = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return false;
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1) == "1";
}

void init_crash_reporting(const fs::path& data_dir) {
  const std::string folder = (data_dir / kDiagnosticsFolderName).string();
  if (folder.find('\0') != std::string::npos) return;
  (void)vemra_metrics_set_dir(folder.c_str());
  vemra_metrics_set_enabled(crash_reporting_opted_in(data_dir) ? 1 : 0);
  install_panic_hook(fs::path(folder) / kLastPanicName);
}

bool crash_reporting_get(const Result<fs::path>& data_dir) {
  return data_dir.ok() && crash_reporting_opted_in(data_dir.value());
}

Result<> crash_reporting_set(const Result<fs::path>& data_dir, bool enabled) {
  if (!data_dir) return fail("no app_data_dir: " + data_dir.error());
  const fs::path folder = data_dir.value() / kDiagnosticsFolderName;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  if (auto r = write_whole_file(folder / kCrashFlagName, enabled ? "1" : "0"); !r) return r;
  vemra_metrics_set_enabled(enabled ? 1 : 0);
  return {};
}

}  // namespace vemra::app
