// The page's host commands: folder listing, version, command-line files, and the port memory
// of browser mode.
#include <fstream>

#include <gtest/gtest.h>

#include "app/ipc/event_hub.h"
#include "app/shell/app_context.h"
#include "app/shell/commands.h"
#include "app/shell/dir_listing.h"
#include "app/shell/last_port.h"
#include "tests/support/test_support.h"

namespace vemra::app {
namespace {

using test::TempDir;

std::string error_of(const std::string& path) {
  try {
    list_dir(path);
  } catch (const CommandError& e) {
    return e.value.get<std::string>();
  }
  return "";
}

TEST(DirListing, ListsNamesKindsAndSizesSortedWithParent) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "b-folder");
  std::ofstream(dir.path() / "a.wav") << "12345";
  std::ofstream(dir.path() / "<img src=x onerror=alert(1)>.wav") << "";
  std::filesystem::create_symlink(dir.path() / "missing", dir.path() / "dangling");

  Json listing = list_dir((dir.path() / "." / "").string());
  EXPECT_EQ(listing["path"], dir.path().string());
  EXPECT_EQ(listing["parent"], dir.path().parent_path().string());
  EXPECT_EQ(listing["truncated"], false);
  Json expected = Json::array({
      Json{{"name", "<img src=x onerror=alert(1)>.wav"}, {"kind", "file"}, {"size", 0}},
      Json{{"name", "a.wav"}, {"kind", "file"}, {"size", 5}},
      Json{{"name", "b-folder"}, {"kind", "dir"}, {"size", 0}},
      Json{{"name", "dangling"}, {"kind", "other"}, {"size", 0}},
  });
  EXPECT_EQ(listing["entries"], expected);
  EXPECT_TRUE(list_dir("/")["parent"].is_null());
}

TEST(DirListing, RefusesWhatIsNotAnAbsoluteFolder) {
  TempDir dir;
  std::ofstream(dir.path() / "file.wav") << "x";
  EXPECT_EQ(error_of("relative/path"), "path must be absolute: relative/path");
  EXPECT_EQ(error_of(""), "path must be absolute: ");
  EXPECT_EQ(error_of((dir.path() / "file.wav").string()), "not a folder: " + (dir.path() / "file.wav").string());
  EXPECT_EQ(error_of((dir.path() / "nope").string()), "not a folder: " + (dir.path() / "nope").string());
  EXPECT_EQ(error_of(dir.path().string() + std::string("\0/etc", 5)), "path contains a NUL byte");
}

TEST(LastPort, RoundTripsAndIgnoresWhatIsNotAPort) {
  TempDir dir;
  EXPECT_FALSE(read_last_port(dir.path()));
  EXPECT_TRUE(remember_port(dir.path() / "new-folder", 48123));
  EXPECT_EQ(read_last_port(dir.path() / "new-folder"), 48123);
  for (const char* bad : {"", "abc", "80", "70000", "4812x", "-1"}) {
    std::ofstream(dir.path() / kLastPortFile, std::ios::trunc) << bad << "\n";
    EXPECT_FALSE(read_last_port(dir.path())) << bad;
  }
}

TEST(HostCommands, VersionAndCommandLineFilesOnce) {
  EventHub hub;
  AppContext app(hub);
  app.launch_files = {"/m/a.wav", "/m/b.wav"};
  register_app_commands(app);
  auto call = [&](const std::string& name) { return (*app.registry.handler(name))(app.registry.validate(name, Json::object())); };
  EXPECT_EQ(call("app_version"), "0.9.0-beta.16");
  EXPECT_EQ(call("app_launch_files"), Json::array({"/m/a.wav", "/m/b.wav"}));
  EXPECT_EQ(call("app_launch_files"), Json::array());
}

}  // namespace
}  // namespace vemra::app
