#include <gtest/gtest.h>

#include "app/crash/crash_commands.h"
#include "app/datafolder/app_paths.h"
#include "app/datafolder/file_io.h"
#include "app/diagnostics/diagnostics_commands.h"
#include "app/ipc/command_registry.h"
#include "app/notes/notes_backup.h"
#include "app/notes/notes_commands.h"
#include "tests/datafolder/scoped_env.h"
#include "tests/support/test_support.h"

namespace {

using namespace vemra::app;
namespace fs = std::filesystem;

struct Commands {
  vemra::test::TempDir dir;
  ScopedEnv env;
  fs::path data_dir = dir / "data" / kAppIdentifier;
  fs::path db_path = data_dir / kNotesDbName;
  std::shared_ptr<NotesDb> db;
  CommandRegistry registry;

  Commands() {
    env.set("XDG_DATA_HOME", (dir / "data").string());
    db = NotesDb::open(db_path).value();
    register_notes_commands(registry, db);
    register_crash_commands(registry);
    register_diagnostics_commands(registry);
  }

  // The command's result; a failed command answers {"error": text}.
  Json call(const std::string& name, const Json& arguments = Json::object()) {
    Args args = registry.validate(name, arguments);
    try {
      return (*registry.handler(name))(args);
    } catch (const CommandError& e) {
      return Json{{"error", e.value}};
    }
  }
};

Json note(double start, const std::string& body, const std::string& source = "a") {
  return {{"rangeStart", start}, {"rangeEnd", start + 1}, {"body", body}, {"status", "open"},
          {"kind", "range"},     {"severity", "minor"},   {"source", source}};
}

TEST(NotesCommands, AddReadUpdateDeleteExportAndVerify) {
  Commands c;
  const Json added = c.call("notes_add", {{"path", "/m/a.wav"}, {"note", note(2, "click")}});
  ASSERT_TRUE(added.contains("id")) << added.dump();
  EXPECT_EQ(added["filePath"], "/m/a.wav");
  EXPECT_EQ(added["source"], "a");
  const int64_t id = added["id"];

  EXPECT_TRUE(c.call("notes_set_general", {{"path", "/m/a.wav"}, {"general", "ok overall"}}).is_null());
  EXPECT_TRUE(c.call("notes_touch_file", {{"path", "/m/b.wav"}}).is_null());
  Json payload = c.call("notes_get_for_file", {{"path", "/m/a.wav"}});
  EXPECT_EQ(payload["generalNote"], "ok overall");
  ASSERT_EQ(payload["notes"].size(), 1u);
  EXPECT_EQ(payload["notes"][0], added);

  EXPECT_TRUE(c.call("notes_update", {{"id", id}, {"note", note(3, "click, fixed", "b")}}).is_null());
  payload = c.call("notes_get_for_file", {{"path", "/m/a.wav"}});
  EXPECT_EQ(payload["notes"][0]["body"], "click, fixed");
  EXPECT_EQ(payload["notes"][0]["source"], "a");

  Json missing = note(1, "x");
  missing.erase("severity");
  EXPECT_EQ(c.call("notes_add", {{"path", "/m/a.wav"}, {"note", missing}}), (Json{{"error", "missing field `severity`"}}));
  EXPECT_THROW(c.registry.validate("notes_add", {{"path", "/m/a.wav"}, {"note", "not an object"}}), ArgumentError);
  EXPECT_THROW(c.registry.validate("notes_delete", {{"id", 1.5}}), ArgumentError);

  const std::string out = (c.dir / "vemra-notes-archive.json").string();
  const Json text = c.call("notes_export_json", {{"outPath", out}});
  ASSERT_TRUE(text.is_string()) << text.dump();
  EXPECT_EQ(read_whole_file(out).value(), text.get<std::string>());
  EXPECT_EQ(Json::parse(text.get<std::string>())["files"].size(), 2u);
  EXPECT_EQ(c.call("notes_verify_backup", {{"backupPath", out}}), Json(true));

  auto backup = backup_daily(*c.db, c.db_path);
  ASSERT_TRUE(backup.ok()) << backup.error();
  EXPECT_EQ(c.call("notes_verify_backup", {{"backupPath", backup.value().string()}}), Json(true));
  ASSERT_TRUE(write_whole_file(backup.value().string() + ".blake3", std::string(64, '0')).ok());
  EXPECT_EQ(c.call("notes_verify_backup", {{"backupPath", backup.value().string()}}), Json(false));
  const Json no_sidecar = c.call("notes_verify_backup", {{"backupPath", (c.dir / "nothing.db").string()}});
  EXPECT_EQ(no_sidecar["error"].get<std::string>().rfind("missing sidecar: ", 0), 0u) << no_sidecar.dump();

  EXPECT_TRUE(c.call("notes_delete", {{"id", id}}).is_null());
  EXPECT_TRUE(c.call("notes_get_for_file", {{"path", "/m/a.wav"}})["notes"].empty());
}

TEST(CrashAndDiagnosticsCommands, UseTheDataFolder) {
  Commands c;
  EXPECT_EQ(c.call("crash_reporting_get"), Json(false));
  EXPECT_TRUE(c.call("crash_reporting_set", {{"enabled", true}}).is_null());
  EXPECT_EQ(c.call("crash_reporting_get"), Json(true));
  EXPECT_EQ(read_whole_file(c.data_dir / "diagnostics" / "crash-reporting.flag").value(), "1");

  const std::string out = (c.dir / "vemra-diagnostics.txt").string();
  EXPECT_EQ(c.call("export_diagnostics_bundle", {{"outPath", out}}), Json(out));
  EXPECT_NE(read_whole_file(out).value().find("OS: linux\n"), std::string::npos);

  c.env.set("XDG_DATA_HOME", nullptr);
  c.env.set("HOME", nullptr);
  EXPECT_EQ(c.call("crash_reporting_get"), Json(false));
  EXPECT_EQ(c.call("crash_reporting_set", {{"enabled", false}})["error"],
            "no app_data_dir: neither XDG_DATA_HOME nor HOME is set");
}

}  // namespace
