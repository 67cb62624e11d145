// The data-folder part of start-up: open the notes store, make the daily backup, start crash
// reporting. Without a data folder and a notes store the application does not run.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/notes/notes_db.h"

namespace vemra::app {

struct StartupResult {
  std::filesystem::path data_dir;
  std::filesystem::path db_path;
  std::shared_ptr<NotesDb> notes;  // register this as the one notes store
  std::optional<std::filesystem::path> backup;  // today's backup, when it worked
};

// Runs the steps in order; a data folder or notes store failure ends the process through
// fatal_startup_error and never returns. A failed backup is reported and start-up goes on.
StartupResult start_data_folder();

// Shows and logs `message`, then ends the process with status 1 at once (no destructors).
[[noreturn]] void fatal_startup_error(const std::string& message);

// The message texts, composed exactly as shown and logged.
std::string no_data_folder_message(const std::string& reason);
std::string open_failure_message(const std::filesystem::path& db_path, const std::string& error);
// First part of the open-failure message for a store error text.
std::string open_failure_headline(const std::string& error);

// Appends one "[CRASH1 startup error]" block to startup-error.log in `log_dir` (created when
// missing); failures are ignored.
void append_startup_log(const std::filesystem::path& log_dir, const std::string& message);

}  // namespace vemra::app
