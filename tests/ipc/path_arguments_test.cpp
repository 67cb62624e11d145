// Paths come from JSON strings, which may hold a NUL character; the file system would see the
// path cut at it. Commands that write files refuse such a path and write nothing.
#include <filesystem>

#include <gtest/gtest.h>

#include "app/diagnostics/diagnostics_commands.h"
#include "app/notes/notes_commands.h"
#include "app/notes/notes_db.h"
#include "app/shell/app_context.h"
#include "app/shell/commands.h"
#include "tests/ipc/ipc_test_support.h"
#include "tests/support/test_support.h"

namespace vemra::test {
namespace {

using app::Json;

TEST(PathArguments, WritingCommandsRefuseANulInThePathAndWriteNothing) {
  TempDir dir;
  auto db = app::NotesDb::open(dir / "notes.db").value();
  GMainContext* client = g_main_context_new();
  g_main_context_push_thread_default(client);
  {
    ServerThread server([&](app::CommandRegistry& r) {
      app::EventHub unused;
      app::AppContext app(unused);
      app::register_app_commands(app);
      r = std::move(app.registry);
      app::register_notes_commands(r, db);
      app::register_diagnostics_commands(r);
    });
    std::string cut = (dir / "out").string();  // where a cut path would land
    std::string with_nul = Json(cut + std::string("\0.png", 5)).dump();
    struct Case {
      const char* command;
      std::string body;
      const char* key;
    };
    const Case cases[] = {
        {"export_save_file", R"({"path": )" + with_nul + R"(, "dataBase64": "aGk="})", "\"path\""},
        {"notes_export_json", R"({"outPath": )" + with_nul + "}", "\"outPath\""},
        {"export_diagnostics_bundle", R"({"outPath": )" + with_nul + "}", "\"outPath\""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.command);
      HttpReply reply = http_post(server.port(), std::string("/ipc/") + c.command, c.body, {server.token(), std::nullopt});
      EXPECT_EQ(reply.status, 400);
      std::string message = Json::parse(reply.body).get<std::string>();
      EXPECT_NE(message.find(c.key), std::string::npos) << message;
      EXPECT_NE(message.find("NUL"), std::string::npos) << message;
      EXPECT_FALSE(std::filesystem::exists(cut));
    }
    // The same commands still write to a clean path.
    HttpReply ok = http_post(server.port(), "/ipc/export_save_file",
                             R"({"path": )" + Json(cut).dump() + R"(, "dataBase64": "aGk="})", {server.token(), std::nullopt});
    EXPECT_EQ(ok.status, 200) << ok.body;
    EXPECT_TRUE(std::filesystem::exists(cut));
  }
  g_main_context_pop_thread_default(client);
  g_main_context_unref(client);
}

TEST(PathArguments, EveryPathInAListIsChecked) {
  app::CommandRegistry r;
  r.add("open_set", {{"paths", app::ArgType::PathArray}}, [](const app::Args&) { return Json(); });
  EXPECT_NO_THROW(r.validate("open_set", Json{{"paths", {"/m/L.wav", "/m/R.wav"}}}));
  try {
    r.validate("open_set", Json{{"paths", {"/m/L.wav", std::string("/m/R.wav\0x", 10)}}});
    ADD_FAILURE() << "a NUL inside a list was accepted";
  } catch (const app::ArgumentError& e) {
    EXPECT_STREQ(e.what(), "command open_set: key \"paths\" must not contain a NUL character");
  }
}

}  // namespace
}  // namespace vemra::test
