#include "app/share/share_settings.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/datafolder/app_paths.h"
#include "app/datafolder/file_io.h"

namespace vemra::app {
namespace {

constexpr off_t kMaxSettingsFileBytes = 64 * 1024;

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

void log_ignored(const std::filesystem::path& file, const std::string& why) {
  std::fprintf(stderr, "[notes] notes sharing settings %s ignored: %s\n", file.c_str(), why.c_str());
}

std::optional<ShareSettings> read_settings_file(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    if (errno != ENOENT) log_ignored(file, errno_text());
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    log_ignored(file, errno_text());
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    log_ignored(file, "not a regular file");
    return std::nullopt;
  }
  // It holds a secret: like ssh, refuse a file others could have read.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    log_ignored(file, "readable or writable by group or others; run chmod 600 on it");
    return std::nullopt;
  }
  if (st.st_size > kMaxSettingsFileBytes) {
    log_ignored(file, "larger than 64 KiB");
    return std::nullopt;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_object()) {
    log_ignored(file, "not a JSON object");
    return std::nullopt;
  }
  auto endpoint = parsed.find("endpoint");
  auto token = parsed.find("token");
  if (endpoint == parsed.end() || !endpoint->is_string() || endpoint->get<std::string>().empty()) {
    log_ignored(file, "\"endpoint\" is missing or not a text");
    return std::nullopt;
  }
  if (token != parsed.end() && !token->is_string() && !token->is_null()) {
    log_ignored(file, "\"token\" is not a text");
    return std::nullopt;
  }
  return ShareSettings{endpoint->get<std::string>(),
                       token != parsed.end() && token->is_string() ? token->get<std::string>() : std::string()};
}

}  // namespace

ShareSettingsSources share_settings_sources() {
  ShareSettingsSources s;
  s.env_endpoint = env_text(kShareEndpointVariable);
  s.env_token = env_text(kShareTokenVariable);
  if (auto dir = app_data_dir(); dir.ok()) s.data_dir = dir.value();
  return s;
}

std::optional<ShareSettings> load_share_settings(const ShareSettingsSources& sources) {
  if (sources.env_endpoint && !sources.env_endpoint->empty())
    return ShareSettings{*sources.env_endpoint, sources.env_token.value_or("")};
  if (!sources.data_dir) return std::nullopt;
  return read_settings_file(*sources.data_dir / kShareSettingsFileName);
}

}  // namespace vemra::app
