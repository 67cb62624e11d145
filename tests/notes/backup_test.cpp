#include "app/notes/notes_backup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "app/datafolder/file_io.h"
#include "app/notes/blake3_hex.h"
#include "tests/support/test_support.h"

namespace {

using namespace vemra::app;
using vemra::test::TempDir;
namespace fs = std::filesystem;

NoteInput make_note(double at, std::string body) { return NoteInput{at, at, std::move(body), "open", "point", "minor", ""}; }

std::string read_text(const fs::path& p) {
  auto r = read_whole_file(p);
  EXPECT_TRUE(r.ok()) << p << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? r.value() : std::string();
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Number of notes in a backup, read without changing a byte of it.
size_t notes_in(const fs::path& backup) {
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open_v2(backup.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  SqliteConnection db(raw);
  auto st = Statement::prepare(db.get(), "SELECT count(*) FROM notes");
  EXPECT_TRUE(st.ok()) << st.error();
  auto row = st.value().step();
  EXPECT_TRUE(row.ok() && row.value());
  return static_cast<size_t>(st.value().column_int64(0));
}

struct Store {
  TempDir dir;
  fs::path db_path = dir / "data" / "vemra-player-pro-notes.db";
  std::shared_ptr<NotesDb> db = NotesDb::open(db_path).value();
  fs::path backups = dir / "data" / "backups";
};

TEST(Blake3, MatchesTheReferenceDigests) {
  EXPECT_EQ(blake3_hex(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(blake3_hex("abc"), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

TEST(BackupDaily, FirstStartOfADayKeepsTheNewestSeven) {
  Store s;
  ASSERT_TRUE(s.db->add_note("/m/a.wav", make_note(1, "one")).ok());
  fs::create_directories(s.backups);
  for (int day = 1; day <= 7; ++day) {
    const std::string name = "notes-2026-03-0" + std::to_string(day) + ".db";
    ASSERT_TRUE(write_whole_file(s.backups / name, "old").ok());
    ASSERT_TRUE(write_whole_file(s.backups / (name + ".blake3"), blake3_hex("old")).ok());
  }
  for (const char* foreign : {"notes-old.txt", "notes-2026-03-01.db.tmp", "other.db"}) {
    ASSERT_TRUE(write_whole_file(s.backups / foreign, "keep").ok());
  }

  auto made = backup_daily(*s.db, s.db_path, "2026-03-08");
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(made.value(), s.backups / "notes-2026-03-08.db");
  EXPECT_EQ(notes_in(made.value()), 1u);

  const std::string digest = read_text(s.backups / "notes-2026-03-08.db.blake3");
  EXPECT_EQ(digest, blake3_hex(read_text(made.value())));
  EXPECT_EQ(digest.size(), 64u);

  std::vector<std::string> expected = {"notes-2026-03-01.db.tmp", "notes-old.txt", "other.db"};
  for (int day = 2; day <= 8; ++day) {
    const std::string name = "notes-2026-03-0" + std::to_string(day) + ".db";
    expected.push_back(name);
    expected.push_back(name + ".blake3");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(s.backups), expected);
}

TEST(BackupDaily, LaterStartsOfTheDayKeepTheFirstSnapshotUnlessItsSidecarIsGone) {
  Store s;
  ASSERT_TRUE(s.db->add_note("/m/a.wav", make_note(1, "one")).ok());
  auto first = backup_daily(*s.db, s.db_path, "2026-03-07");
  ASSERT_TRUE(first.ok()) << first.error();
  const fs::path sidecar = first.value().string() + ".blake3";
  const std::string digest = read_text(sidecar);

  ASSERT_TRUE(s.db->add_note("/m/a.wav", make_note(2, "two")).ok());
  ASSERT_TRUE(write_whole_file(sidecar, "stale").ok());
  auto second = backup_daily(*s.db, s.db_path, "2026-03-07");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(notes_in(second.value()), 1u);  // same snapshot as at the first start
  EXPECT_EQ(read_text(sidecar), digest);    // sidecar rewritten with the same digest

  fs::remove(sidecar);
  auto third = backup_daily(*s.db, s.db_path, "2026-03-07");
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_EQ(notes_in(third.value()), 2u);  // fresh snapshot
  EXPECT_EQ(read_text(sidecar), blake3_hex(read_text(third.value())));
  EXPECT_FALSE(fs::exists(third.value().string() + ".tmp"));
}

TEST(BackupDaily, FailsWithTheSystemTextWhenTheFolderCannotBeMade) {
  Store s;
  ASSERT_TRUE(write_whole_file(s.backups, "a file where the folder goes").ok());
  auto r = backup_daily(*s.db, s.db_path, "2026-03-07");
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
  EXPECT_FALSE(backup_daily(*s.db, "vemra-player-pro-notes.db").ok());  // no parent
}

TEST(VerifyBackup, ComparesTheSidecarWithTheDigest) {
  TempDir dir;
  const fs::path backup = dir / "notes-2026-03-07.db";
  const fs::path sidecar = dir / "notes-2026-03-07.db.blake3";
  const std::string bytes = "SQLite format 3\0 pretend content";
  ASSERT_TRUE(write_whole_file(backup, bytes).ok());

  auto missing = verify_backup(backup);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("missing sidecar: ", 0), 0u) << missing.error();

  std::string upper = blake3_hex(bytes);
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  const struct {
    std::string sidecar;
    bool same;
  } cases[] = {{blake3_hex(bytes), true}, {blake3_hex(bytes) + "\n", true}, {"  " + blake3_hex(bytes) + "\r\n", true},
               {upper, false}, {blake3_hex(bytes + "x"), false}, {"", false}};
  for (const auto& c : cases) {
    ASSERT_TRUE(write_whole_file(sidecar, c.sidecar).ok());
    auto r = verify_backup(backup);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), c.same) << c.sidecar;
  }

  ASSERT_TRUE(write_whole_file(sidecar, blake3_hex(bytes) + "\n").ok());
  std::string changed = bytes;
  changed[5] ^= 1;
  ASSERT_TRUE(write_whole_file(backup, changed).ok());
  EXPECT_FALSE(verify_backup(backup).value());

  fs::remove(backup);
  EXPECT_FALSE(verify_backup(backup).ok());
}

TEST(ExportJson, AnEmptyStoreGivesTheBareRecord) {
  Store s;
  const fs::path out = s.dir / "vemra-notes-archive.json";
  auto text = export_json(*s.db, out, "2026-03-07");
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text.value(), "{\n  \"schema\": 1,\n  \"exportedAtUtc\": \"2026-03-07\",\n  \"files\": []\n}");
  EXPECT_EQ(read_text(out), text.value());
  EXPECT_EQ(read_text(out.string() + ".blake3"), blake3_hex(text.value()));
  auto verified = verify_backup(out);
  EXPECT_TRUE(verified.ok() && verified.value());
}

TEST(ExportJson, ListsEveryFileByPathWithItsNotes) {
  Store s;
  ASSERT_TRUE(s.db->touch_file("/m/c.wav").ok());
  ASSERT_TRUE(s.db->set_general_note("/m/b.wav", "B overall").ok());
  auto n1 = s.db->add_note("/m/a.wav", make_note(9, "later in time, made first"));
  auto n2 = s.db->add_note("/m/a.wav", make_note(1, "earlier in time, made second"));
  ASSERT_TRUE(n1.ok() && n2.ok());
  // Make the second note the older one: the archive follows creation time, not id.
  s.db->with_connection([&](sqlite3* c) {
    auto st = Statement::prepare(c, "UPDATE notes SET created_at = '2001-01-01 00:00:00' WHERE id = ?1");
    ASSERT_TRUE(st.ok());
    ASSERT_TRUE(st.value().bind(1, n2.value().id).run().ok());
  });

  auto text = export_json(*s.db, s.dir / "archive.json", "2026-03-07");
  ASSERT_TRUE(text.ok()) << text.error();
  auto archive = nlohmann::ordered_json::parse(text.value());
  ASSERT_EQ(archive["files"].size(), 3u);
  EXPECT_EQ(archive["files"][0]["path"], "/m/a.wav");
  EXPECT_EQ(archive["files"][1]["path"], "/m/b.wav");
  EXPECT_EQ(archive["files"][1]["generalNote"], "B overall");
  EXPECT_EQ(archive["files"][2]["path"], "/m/c.wav");
  EXPECT_TRUE(archive["files"][2]["notes"].empty());
  const auto& notes = archive["files"][0]["notes"];
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0]["id"], n2.value().id);
  EXPECT_EQ(notes[0]["createdAt"], "2001-01-01 00:00:00");
  EXPECT_EQ(notes[1].dump(), to_json(n1.value()).dump());

  std::vector<std::string> keys;
  for (auto it = archive["files"][0].begin(); it != archive["files"][0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "generalNote", "notes"}));
}

TEST(ExportJson, AMissingFolderFailsWithTheSystemText) {
  Store s;
  auto r = export_json(*s.db, s.dir / "no-such-folder" / "archive.json", "2026-03-07");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory");
}

}  // namespace
