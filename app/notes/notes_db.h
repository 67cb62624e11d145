// The reviewer's notes per audio file, in one SQLite database owned by this object.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "app/datafolder/result.h"
#include "app/notes/note_records.h"
#include "app/notes/sqlite_handle.h"

namespace vemra::app {

class NotesDb {
 public:
  // Creates missing parent folders, opens or creates the database, applies the schema and the
  // `source` column upgrade. Errors are SQLite's text or "mkdir failed: …".
  static Result<std::shared_ptr<NotesDb>> open(const std::filesystem::path& db_path);

  NotesDb(const NotesDb&) = delete;
  NotesDb& operator=(const NotesDb&) = delete;

  Result<> touch_file(const std::string& path);
  Result<FileNotesPayload> get_payload(const std::string& path);
  Result<NoteRecord> add_note(const std::string& path, const NoteInput& note);
  Result<> update_note(int64_t id, const NoteInput& note);  // never changes source or file
  Result<> delete_note(int64_t id);
  Result<> set_general_note(const std::string& path, const std::string& text);

  // Runs `work` with the connection while holding the store's lock (backup, export).
  template <class Work>
  auto with_connection(Work&& work) {
    std::lock_guard lock(mutex_);
    return std::forward<Work>(work)(db_.get());
  }

 private:
  explicit NotesDb(SqliteConnection db) : db_(std::move(db)) {}

  std::mutex mutex_;
  SqliteConnection db_;
};

// Reads one `notes` row selected in the column order id, file_path, range_start, range_end, body,
// status, kind, severity, source, created_at, updated_at.
NoteRecord read_note_row(const Statement& row);

// Today's UTC date, e.g. 2026-03-07 (1970-01-01 when the clock is before 1970).
std::string today_tag();

}  // namespace vemra::app
