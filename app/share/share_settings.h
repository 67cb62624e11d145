// Where the notes-sharing endpoint and its token come from. They stay on the native side: the page
// only learns whether sharing is set up.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace vemra::app {

inline constexpr const char* kShareEndpointVariable = "VEMRA_NOTES_SHARE_ENDPOINT";
inline constexpr const char* kShareTokenVariable = "VEMRA_NOTES_SHARE_TOKEN";
// In the data folder: {"endpoint": "https://…", "token": "…"}; must not be readable by others.
inline constexpr const char* kShareSettingsFileName = "notes-share.json";

struct ShareSettings {
  std::string endpoint;
  std::string token;  // empty: requests carry no Authorization header
};

struct ShareSettingsSources {
  std::optional<std::string> env_endpoint;
  std::optional<std::string> env_token;
  std::optional<std::filesystem::path> data_dir;
};

// The process environment and the data folder.
ShareSettingsSources share_settings_sources();

// The environment wins when it names an endpoint; otherwise the settings file. A file that group
// or others may read, or that is malformed, is ignored with a "[notes]" line on standard error
// (the token is never written anywhere). Nothing when no endpoint is set.
std::optional<ShareSettings> load_share_settings(const ShareSettingsSources& sources);

}  // namespace vemra::app
