#include "app/notes/notes_backup.h"

#include <algorithm>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "app/datafolder/file_io.h"
#include "app/notes/blake3_hex.h"

namespace vemra::app {
namespace {

namespace fs = std::filesystem;

fs::path sidecar_of(const fs::path& file) { return fs::path(file.string() + ".blake3"); }

bool is_backup_name(const std::string& name) {
  return name.size() >= 9 && name.starts_with("notes-") && name.ends_with(".db");
}

// VACUUM INTO does not sync its output; do it before the rename makes the snapshot official.
void sync_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

Result<> write_sidecar(const fs::path& file, const std::string& digest) {
  return write_whole_file(sidecar_of(file), digest);
}

Result<> snapshot(NotesDb& db, const fs::path& tmp, const fs::path& target) {
  std::error_code ec;
  fs::remove(tmp, ec);
  return db.with_connection([&](sqlite3* conn) -> Result<> {
    auto st = Statement::prepare(conn, "VACUUM INTO ?1");
    Result<> done = st ? st.value().bind(1, tmp.string()).run() : Result<>(fail(st.error()));
    if (!done) {
      std::error_code ignored;
      fs::remove(tmp, ignored);
      return done;
    }
    sync_file(tmp);
    std::error_code ignored;
    fs::remove(target, ignored);
    std::error_code rename_ec;
    fs::rename(tmp, target, rename_ec);
    if (rename_ec) {
      fs::remove(tmp, ignored);
      return fail("rename tmp → target failed: " + rename_ec.message());
    }
    return {};
  });
}

Result<> keep_newest_backups(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(ec.message());
  std::vector<fs::path> backups;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (is_backup_name(it->path().filename().string())) backups.push_back(it->path());
  }
  if (ec) return fail(ec.message());
  std::sort(backups.begin(), backups.end());
  for (size_t i = 0; i + kBackupsKept < backups.size(); ++i) {
    std::error_code ignored;
    fs::remove(backups[i], ignored);
    fs::remove(sidecar_of(backups[i]), ignored);
  }
  return {};
}

}  // namespace

Result<fs::path> backup_daily(NotesDb& db, const fs::path& db_path, const std::string& date_tag) {
  if (!db_path.has_parent_path()) return fail("db has no parent");
  const fs::path folder = db_path.parent_path() / "backups";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());

  const fs::path target = folder / ("notes-" + date_tag + ".db");
  const fs::path tmp = folder / (target.filename().string() + ".tmp");
  const fs::path sidecar = sidecar_of(target);

  const bool have_target = fs::exists(target, ec);
  const bool have_sidecar = fs::exists(sidecar, ec);
  if (!have_target || !have_sidecar) {
    if (auto r = snapshot(db, tmp, target); !r) return fail(r.error());
  }

  auto digest = blake3_hex_of_file(target);
  if (!digest) return fail(digest.error());
  if (auto r = write_sidecar(target, digest.value()); !r) return fail(r.error());

  if (auto r = keep_newest_backups(folder); !r) return fail(r.error());
  return target;
}

Result<bool> verify_backup(const fs::path& backup_path) {
  auto sidecar = read_whole_file(sidecar_of(backup_path));
  if (!sidecar) return fail("missing sidecar: " + sidecar.error());
  auto digest = blake3_hex_of_file(backup_path);
  if (!digest) return fail(digest.error());
  const std::string& text = sidecar.value();
  constexpr const char* kSpace = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(kSpace);
  const std::string trimmed =
      first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  return trimmed == digest.value();
}

Result<std::string> export_json(NotesDb& db, const fs::path& out_path, const std::string& date_tag) {
  return db.with_connection([&](sqlite3* conn) -> Result<std::string> {
    OrderedJson files = OrderedJson::array();
    auto file_rows = Statement::prepare(conn, "SELECT path, general_note FROM files ORDER BY path");
    if (!file_rows) return fail(file_rows.error());
    for (;;) {
      auto row = file_rows.value().step();
      if (!row) return fail(row.error());
      if (!row.value()) break;
      const std::string path = file_rows.value().column_text(0);
      OrderedJson notes = OrderedJson::array();
      auto per_file = Statement::prepare(
          conn,
          "SELECT id, file_path, range_start, range_end, body, status, kind, severity, source, created_at, "
          "updated_at FROM notes WHERE file_path = ?1 ORDER BY created_at");
      if (!per_file) return fail(per_file.error());
      per_file.value().bind(1, path);
      for (;;) {
        auto note = per_file.value().step();
        if (!note) return fail(note.error());
        if (!note.value()) break;
        notes.push_back(to_json(read_note_row(per_file.value())));
      }
      OrderedJson file;
      file["path"] = path;
      file["generalNote"] = file_rows.value().column_text(1);
      file["notes"] = std::move(notes);
      files.push_back(std::move(file));
    }
    OrderedJson archive;
    archive["schema"] = 1;
    archive["exportedAtUtc"] = date_tag;
    archive["files"] = std::move(files);
    std::string text = archive.dump(2, ' ', false, OrderedJson::error_handler_t::replace);

    if (auto r = write_whole_file(out_path, text); !r) return fail(r.error());
    if (auto r = write_whole_file(sidecar_of(out_path), blake3_hex(text)); !r) return fail(r.error());
    return text;
  });
}

}  // namespace vemra::app
