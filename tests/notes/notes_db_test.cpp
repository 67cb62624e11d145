#include "app/notes/notes_db.h"

#include <gtest/gtest.h>

#include <regex>

#include "app/datafolder/file_io.h"
#include "app/notes/note_records.h"
#include "tests/support/test_support.h"

namespace {

using namespace vemra::app;
using vemra::test::TempDir;

NoteInput make_note(double start, double end, std::string body, std::string source = "") {
  return NoteInput{start, end, std::move(body), "open", "range", "minor", std::move(source)};
}

std::shared_ptr<NotesDb> open_db(const std::filesystem::path& path) {
  auto db = NotesDb::open(path);
  EXPECT_TRUE(db.ok()) << db.error();
  return db.ok() ? db.value() : nullptr;
}

// Runs SQL on a connection of its own (what an older version of the program left behind).
void raw_sql(const std::filesystem::path& path, const char* sql) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  SqliteConnection db(raw);
  auto r = execute_batch(db.get(), sql);
  ASSERT_TRUE(r.ok()) << r.error();
}

int64_t count(NotesDb& db, const std::string& sql) {
  return db.with_connection([&](sqlite3* c) -> int64_t {
    auto st = Statement::prepare(c, sql);
    EXPECT_TRUE(st.ok());
    auto row = st.value().step();
    EXPECT_TRUE(row.ok() && row.value());
    return st.value().column_int64(0);
  });
}

TEST(NotesDb, UpgradesAnOldDatabaseOnceAndKeepsItsRows) {
  TempDir dir;
  const auto path = dir / "old.db";
  raw_sql(path, R"sql(
    CREATE TABLE files (path TEXT PRIMARY KEY, general_note TEXT NOT NULL DEFAULT '',
      last_opened_at DATETIME DEFAULT CURRENT_TIMESTAMP, created_at DATETIME DEFAULT CURRENT_TIMESTAMP);
    CREATE TABLE notes (id INTEGER PRIMARY KEY AUTOINCREMENT, file_path TEXT NOT NULL,
      range_start REAL NOT NULL, range_end REAL NOT NULL, body TEXT NOT NULL DEFAULT '',
      status TEXT NOT NULL DEFAULT 'open', kind TEXT NOT NULL DEFAULT 'range',
      severity TEXT NOT NULL DEFAULT 'minor', created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
      updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
      FOREIGN KEY (file_path) REFERENCES files(path) ON DELETE CASCADE);
    INSERT INTO files (path, general_note) VALUES ('/m/a.wav', 'keep me');
    INSERT INTO notes (file_path, range_start, range_end, body) VALUES ('/m/a.wav', 1.5, 2.5, 'old note');
  )sql");

  for (int pass = 0; pass < 2; ++pass) {  // the second open must not add the column again
    auto db = open_db(path);
    ASSERT_TRUE(db);
    auto payload = db->get_payload("/m/a.wav");
    ASSERT_TRUE(payload.ok()) << payload.error();
    EXPECT_EQ(payload.value().general_note, "keep me");
    ASSERT_EQ(payload.value().notes.size(), 1u);
    EXPECT_EQ(payload.value().notes[0].body, "old note");
    EXPECT_EQ(payload.value().notes[0].source, "");
    EXPECT_EQ(count(*db, "SELECT count(*) FROM pragma_table_info('notes') WHERE name = 'source'"), 1);
  }
}

TEST(NotesDb, AddingToANewPathCreatesItsFileRowAndAnswersTheStoredRecord) {
  TempDir dir;
  auto db = open_db(dir / "deep" / "folder" / "notes.db");  // missing parents are created
  ASSERT_TRUE(db);
  auto added = db->add_note("/m/new.wav", make_note(3.25, 4.5, "hiss at bar 12", "b"));
  ASSERT_TRUE(added.ok()) << added.error();
  const NoteRecord& r = added.value();
  EXPECT_GT(r.id, 0);
  EXPECT_EQ(r.file_path, "/m/new.wav");
  EXPECT_EQ(r.range_start, 3.25);
  EXPECT_EQ(r.range_end, 4.5);
  EXPECT_EQ(r.source, "b");
  const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
  EXPECT_TRUE(std::regex_match(r.created_at, stamp)) << r.created_at;
  EXPECT_TRUE(std::regex_match(r.updated_at, stamp)) << r.updated_at;

  auto payload = db->get_payload("/m/new.wav");
  ASSERT_TRUE(payload.ok());
  EXPECT_EQ(payload.value().general_note, "");
  EXPECT_EQ(count(*db, "SELECT count(*) FROM files WHERE path = '/m/new.wav' AND general_note = ''"), 1);
}

TEST(NotesDb, UpdateChangesEverythingButTheSource) {
  TempDir dir;
  auto db = open_db(dir / "n.db");
  ASSERT_TRUE(db);
  auto added = db->add_note("/m/a.wav", make_note(1, 2, "first", "a"));
  ASSERT_TRUE(added.ok());
  NoteInput changed{7, 8, "second", "resolved", "point", "major", "b"};
  ASSERT_TRUE(db->update_note(added.value().id, changed).ok());
  auto notes = db->get_payload("/m/a.wav").value().notes;
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].range_start, 7);
  EXPECT_EQ(notes[0].range_end, 8);
  EXPECT_EQ(notes[0].body, "second");
  EXPECT_EQ(notes[0].status, "resolved");
  EXPECT_EQ(notes[0].kind, "point");
  EXPECT_EQ(notes[0].severity, "major");
  EXPECT_EQ(notes[0].source, "a");
  EXPECT_EQ(notes[0].file_path, "/m/a.wav");
}

TEST(NotesDb, UnknownIdsChangeNothingAndSucceed) {
  TempDir dir;
  auto db = open_db(dir / "n.db");
  ASSERT_TRUE(db);
  auto added = db->add_note("/m/a.wav", make_note(1, 2, "stays"));
  ASSERT_TRUE(added.ok());
  EXPECT_TRUE(db->update_note(added.value().id + 100, make_note(9, 9, "nope")).ok());
  EXPECT_TRUE(db->delete_note(added.value().id + 100).ok());
  auto notes = db->get_payload("/m/a.wav").value().notes;
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].body, "stays");

  ASSERT_TRUE(db->delete_note(added.value().id).ok());
  EXPECT_TRUE(db->get_payload("/m/a.wav").value().notes.empty());
}

TEST(NotesDb, RemovingAFileRowRemovesItsNotes) {
  TempDir dir;
  auto db = open_db(dir / "n.db");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->add_note("/m/a.wav", make_note(1, 1, "x")).ok());
  ASSERT_TRUE(db->add_note("/m/a.wav", make_note(2, 2, "y")).ok());
  ASSERT_TRUE(db->add_note("/m/b.wav", make_note(3, 3, "z")).ok());
  db->with_connection([](sqlite3* c) { ASSERT_TRUE(execute_batch(c, "DELETE FROM files WHERE path = '/m/a.wav'").ok()); });
  EXPECT_EQ(count(*db, "SELECT count(*) FROM notes WHERE file_path = '/m/a.wav'"), 0);
  EXPECT_EQ(count(*db, "SELECT count(*) FROM notes"), 1);
}

TEST(NotesDb, NotesComeInStartOrderWithTiesById) {
  TempDir dir;
  auto db = open_db(dir / "n.db");
  ASSERT_TRUE(db);
  const int64_t late = db->add_note("/m/a.wav", make_note(5, 6, "late")).value().id;
  const int64_t tie1 = db->add_note("/m/a.wav", make_note(2, 3, "tie one")).value().id;
  const int64_t tie2 = db->add_note("/m/a.wav", make_note(2, 2, "tie two")).value().id;
  const int64_t early = db->add_note("/m/a.wav", make_note(0.5, 1, "early")).value().id;
  auto notes = db->get_payload("/m/a.wav").value().notes;
  ASSERT_EQ(notes.size(), 4u);
  EXPECT_EQ(notes[0].id, early);
  EXPECT_EQ(notes[1].id, tie1);
  EXPECT_EQ(notes[2].id, tie2);
  EXPECT_EQ(notes[3].id, late);

  auto unseen = db->get_payload("/m/never.wav");
  ASSERT_TRUE(unseen.ok());
  EXPECT_EQ(unseen.value().general_note, "");
  EXPECT_TRUE(unseen.value().notes.empty());
}

TEST(NotesDb, GeneralNoteAndTouchKeepEachOther) {
  TempDir dir;
  auto db = open_db(dir / "n.db");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->touch_file("/m/a.wav").ok());
  ASSERT_TRUE(db->set_general_note("/m/a.wav", "overall: fine").ok());
  ASSERT_TRUE(db->touch_file("/m/a.wav").ok());
  EXPECT_EQ(db->get_payload("/m/a.wav").value().general_note, "overall: fine");
  ASSERT_TRUE(db->set_general_note("/m/a.wav", "").ok());
  EXPECT_EQ(db->get_payload("/m/a.wav").value().general_note, "");
}

TEST(NotesDb, TextIsStoredAsDataNeverAsSql) {
  TempDir dir;
  auto db = open_db(dir / "n.db");
  ASSERT_TRUE(db);
  const std::string path = "/m/it's'); DROP TABLE notes; --.wav";
  const std::string body = "quote ' and \"double\" and ?1 and 日本語";
  auto added = db->add_note(path, make_note(1, 1, body));
  ASSERT_TRUE(added.ok()) << added.error();
  auto notes = db->get_payload(path).value().notes;
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].file_path, path);
  EXPECT_EQ(notes[0].body, body);
}

TEST(NotesDb, ADamagedFileIsReportedAndLeftAsItWas) {
  TempDir dir;
  const auto path = dir / "notes.db";
  const std::string garbage(8192, 'x');
  ASSERT_TRUE(write_whole_file(path, garbage).ok());
  auto db = NotesDb::open(path);
  ASSERT_FALSE(db.ok());
  EXPECT_NE(db.error().find("not a database"), std::string::npos) << db.error();
  EXPECT_EQ(read_whole_file(path).value(), garbage);
}

TEST(NotesDb, AFileInPlaceOfTheFolderFailsWithMkdir) {
  TempDir dir;
  ASSERT_TRUE(write_whole_file(dir / "blocker", "x").ok());
  auto db = NotesDb::open(dir / "blocker" / "sub" / "notes.db");
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().rfind("mkdir failed: ", 0), 0u) << db.error();
}

TEST(NoteInputJson, RequiredKeysAreNamedWhenMissing) {
  const nlohmann::json full = {{"rangeStart", 1},   {"rangeEnd", 2.5},   {"body", "b"},   {"status", "open"},
                               {"kind", "range"},   {"severity", "minor"}, {"source", "a"}, {"extra", true}};
  auto ok = note_input_from_json(full);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok.value().range_start, 1.0);
  EXPECT_EQ(ok.value().source, "a");

  for (const char* key : {"rangeStart", "rangeEnd", "body", "status", "kind", "severity"}) {
    nlohmann::json partial = full;
    partial.erase(key);
    auto r = note_input_from_json(partial);
    ASSERT_FALSE(r.ok()) << key;
    EXPECT_EQ(r.error(), std::string("missing field `") + key + "`");
  }

  nlohmann::json no_source = full;
  no_source.erase("source");
  EXPECT_EQ(note_input_from_json(no_source).value().source, "");

  nlohmann::json wrong = full;
  wrong["rangeStart"] = "12";
  auto r = note_input_from_json(wrong);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("rangeStart"), std::string::npos);
  EXPECT_FALSE(note_input_from_json(nlohmann::json::array()).ok());
}

TEST(NoteRecordJson, KeysKeepTheirOrder) {
  NoteRecord n{7, "/m/a.wav", 1.5, 2, "b", "open", "range", "minor", "a", "2026-03-07 14:05:09", "2026-03-07 14:05:10"};
  EXPECT_EQ(to_json(n).dump(),
            R"({"id":7,"filePath":"/m/a.wav","rangeStart":1.5,"rangeEnd":2.0,"body":"b","status":"open",)"
            R"("kind":"range","severity":"minor","source":"a","createdAt":"2026-03-07 14:05:09",)"
            R"("updatedAt":"2026-03-07 14:05:10"})");
  FileNotesPayload p{"gen", {}};
  EXPECT_EQ(to_json(p).dump(), R"({"generalNote":"gen","notes":[]})");
}

TEST(TodayTag, IsTheUtcDate) {
  EXPECT_TRUE(std::regex_match(today_tag(), std::regex(R"(\d{4}-\d\d-\d\d)"))) << today_tag();
}

}  // namespace
