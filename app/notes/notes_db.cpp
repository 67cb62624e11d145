#include "app/notes/notes_db.h"

#include <system_error>

#include "app/datafolder/utc_text.h"

namespace vemra::app {
namespace {

constexpr const char* kSchema = R"sql(
PRAGMA foreign_keys = ON;
PRAGMA journal_mode = WAL;
CREATE TABLE IF NOT EXISTS files (
  path TEXT PRIMARY KEY,
  general_note TEXT NOT NULL DEFAULT '',
  last_opened_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS notes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  file_path TEXT NOT NULL,
  range_start REAL NOT NULL,
  range_end REAL NOT NULL,
  body TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'open',
  kind TEXT NOT NULL DEFAULT 'range',
  severity TEXT NOT NULL DEFAULT 'minor',
  source TEXT NOT NULL DEFAULT '',
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (file_path) REFERENCES files(path) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_notes_file_path ON notes(file_path);
)sql";

// A note the page was told about must survive the process being killed and, as far as the
// disk allows, a power cut: every commit reaches the disk before it is answered.
constexpr const char* kDurability = "PRAGMA synchronous = FULL;";

constexpr const char* kSelectNoteColumns =
    "SELECT id, file_path, range_start, range_end, body, status, kind, severity, source, created_at, "
    "updated_at FROM notes ";

Result<> add_source_column_if_missing(sqlite3* db) {
  auto info = Statement::prepare(db, "PRAGMA table_info(notes)");
  if (!info) return fail(info.error());
  for (;;) {
    auto row = info.value().step();
    if (!row) return fail(row.error());
    if (!row.value()) break;
    if (info.value().column_text(1) == "source") return {};
  }
  return execute_batch(db, "ALTER TABLE notes ADD COLUMN source TEXT NOT NULL DEFAULT ''");
}

}  // namespace

Result<std::shared_ptr<NotesDb>> NotesDb::open(const std::filesystem::path& db_path) {
  if (db_path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(db_path.parent_path(), ec);
    if (ec) return fail("mkdir failed: " + ec.message());
  }
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(db_path.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  SqliteConnection db(raw);
  if (rc != SQLITE_OK) return fail(db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc));
  sqlite3_extended_result_codes(db.get(), 1);

  if (auto r = execute_batch(db.get(), kSchema); !r) return fail(r.error());
  if (auto r = add_source_column_if_missing(db.get()); !r) return fail(r.error());
  if (auto r = execute_batch(db.get(), kDurability); !r) return fail(r.error());
  return std::shared_ptr<NotesDb>(new NotesDb(std::move(db)));
}

NoteRecord read_note_row(const Statement& row) {
  NoteRecord n;
  n.id = row.column_int64(0);
  n.file_path = row.column_text(1);
  n.range_start = row.column_double(2);
  n.range_end = row.column_double(3);
  n.body = row.column_text(4);
  n.status = row.column_text(5);
  n.kind = row.column_text(6);
  n.severity = row.column_text(7);
  n.source = row.column_text(8);
  n.created_at = row.column_text(9);
  n.updated_at = row.column_text(10);
  return n;
}

Result<> NotesDb::touch_file(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto st = Statement::prepare(db_.get(),
                               "INSERT INTO files (path) VALUES (?1) "
                               "ON CONFLICT(path) DO UPDATE SET last_opened_at = CURRENT_TIMESTAMP");
  if (!st) return fail(st.error());
  return st.value().bind(1, path).run();
}

Result<FileNotesPayload> NotesDb::get_payload(const std::string& path) {
  std::lock_guard lock(mutex_);
  FileNotesPayload payload;
  {
    auto st = Statement::prepare(db_.get(), "SELECT general_note FROM files WHERE path = ?1");
    if (!st) return fail(st.error());
    auto row = st.value().bind(1, path).step();
    if (!row) return fail(row.error());
    if (row.value()) payload.general_note = st.value().column_text(0);
  }
  auto st = Statement::prepare(db_.get(), std::string(kSelectNoteColumns) +
                                              "WHERE file_path = ?1 ORDER BY range_start ASC, id ASC");
  if (!st) return fail(st.error());
  st.value().bind(1, path);
  for (;;) {
    auto row = st.value().step();
    if (!row) return fail(row.error());
    if (!row.value()) break;
    payload.notes.push_back(read_note_row(st.value()));
  }
  return payload;
}

Result<NoteRecord> NotesDb::add_note(const std::string& path, const NoteInput& note) {
  std::lock_guard lock(mutex_);
  {
    auto st = Statement::prepare(db_.get(), "INSERT INTO files (path) VALUES (?1) ON CONFLICT(path) DO NOTHING");
    if (!st) return fail(st.error());
    if (auto r = st.value().bind(1, path).run(); !r) return fail(r.error());
  }
  {
    auto st = Statement::prepare(db_.get(),
                                 "INSERT INTO notes (file_path, range_start, range_end, body, status, kind, "
                                 "severity, source) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (!st) return fail(st.error());
    st.value()
        .bind(1, path)
        .bind(2, note.range_start)
        .bind(3, note.range_end)
        .bind(4, note.body)
        .bind(5, note.status)
        .bind(6, note.kind)
        .bind(7, note.severity)
        .bind(8, note.source);
    if (auto r = st.value().run(); !r) return fail(r.error());
  }
  const int64_t id = sqlite3_last_insert_rowid(db_.get());
  auto st = Statement::prepare(db_.get(), std::string(kSelectNoteColumns) + "WHERE id = ?1");
  if (!st) return fail(st.error());
  auto row = st.value().bind(1, id).step();
  if (!row) return fail(row.error());
  if (!row.value()) return fail("Query returned no rows");
  return read_note_row(st.value());
}

Result<> NotesDb::update_note(int64_t id, const NoteInput& note) {
  std::lock_guard lock(mutex_);
  auto st = Statement::prepare(db_.get(),
                               "UPDATE notes SET range_start = ?1, range_end = ?2, body = ?3, status = ?4, "
                               "kind = ?5, severity = ?6, updated_at = CURRENT_TIMESTAMP WHERE id = ?7");
  if (!st) return fail(st.error());
  return st.value()
      .bind(1, note.range_start)
      .bind(2, note.range_end)
      .bind(3, note.body)
      .bind(4, note.status)
      .bind(5, note.kind)
      .bind(6, note.severity)
      .bind(7, id)
      .run();
}

Result<> NotesDb::delete_note(int64_t id) {
  std::lock_guard lock(mutex_);
  auto st = Statement::prepare(db_.get(), "DELETE FROM notes WHERE id = ?1");
  if (!st) return fail(st.error());
  return st.value().bind(1, id).run();
}

Result<> NotesDb::set_general_note(const std::string& path, const std::string& text) {
  std::lock_guard lock(mutex_);
  auto st = Statement::prepare(db_.get(),
                               "INSERT INTO files (path, general_note) VALUES (?1, ?2) "
                               "ON CONFLICT(path) DO UPDATE SET general_note = excluded.general_note");
  if (!st) return fail(st.error());
  return st.value().bind(1, path).bind(2, text).run();
}

std::string today_tag() { return utc_date(utc_seconds_now()); }

}  // namespace vemra::app
