// Where this application keeps its per-user files on Linux.
#pragma once
#include <filesystem>
#include <optional>

#include "app/datafolder/result.h"

namespace vemra::app {

namespace fs = std::filesystem;

inline constexpr const char* kAppIdentifier = "com.corvane.vemra.player.pro";
inline constexpr const char* kNotesDbName = "vemra-player-pro-notes.db";
inline constexpr const char* kLogFolderName = "VemraPlayerPro";

// $XDG_DATA_HOME/com.corvane.vemra.player.pro, else ~/.local/share/…; an error when neither
// variable gives an absolute folder.
Result<fs::path> app_data_dir();

// $XDG_STATE_HOME/VemraPlayerPro, else ~/.local/state/…; nothing when neither is set.
std::optional<fs::path> startup_log_dir();

}  // namespace vemra::app
