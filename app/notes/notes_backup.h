// How the notes leave the store: the daily snapshot, its check, and the JSON archive.
#pragma once
#include <filesystem>
#include <string>

#include "app/datafolder/result.h"
#include "app/notes/notes_db.h"

namespace vemra::app {

inline constexpr int kBackupsKept = 7;

// Snapshot of the database for `date_tag` in "backups" beside it, with its ".blake3" sidecar;
// keeps the newest seven. Answers the backup's path.
Result<std::filesystem::path> backup_daily(NotesDb& db, const std::filesystem::path& db_path,
                                           const std::string& date_tag = today_tag());

// True when the backup's sidecar holds its digest.
Result<bool> verify_backup(const std::filesystem::path& backup_path);

// Writes every file's notes as one pretty-printed JSON archive plus sidecar; answers the text.
Result<std::string> export_json(NotesDb& db, const std::filesystem::path& out_path,
                                const std::string& date_tag = today_tag());

}  // namespace vemra::app
