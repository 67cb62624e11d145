#include "app/datafolder/app_paths.h"

#include <cstdlib>
#include <string>

namespace vemra::app {
namespace {

// A base folder from an XDG variable, else from HOME plus the usual suffix. XDG says relative
// values are invalid and must be ignored.
std::optional<fs::path> xdg_base(const char* variable, const char* home_suffix) {
  const char* value = std::getenv(variable);
  if (value && *value && fs::path(value).is_absolute()) return fs::path(value);
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / home_suffix;
  return std::nullopt;
}

}  // namespace

Result<fs::path> app_data_dir() {
  auto base = xdg_base("XDG_DATA_HOME", ".local/share");
  if (!base) return fail("neither XDG_DATA_HOME nor HOME is set");
  return *base / kAppIdentifier;
}

std::optional<fs::path> startup_log_dir() {
  auto base = xdg_base("XDG_STATE_HOME", ".local/state");
  if (!base) return std::nullopt;
  return *base / kLogFolderName;
}

}  // namespace vemra::app
