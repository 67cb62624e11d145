#include "app/datafolder/startup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "app/datafolder/app_paths.h"
#include "app/datafolder/file_io.h"
#include "tests/datafolder/scoped_env.h"
#include "tests/support/test_support.h"

namespace {

using namespace vemra::app;
using vemra::test::TempDir;
namespace fs = std::filesystem;

const char* kPermission =
    "The application data folder does not allow the notes database to be created or written.\n"
    "應用程式資料夾權限不足，無法建立或讀寫筆記資料庫。";
const char* kDiskFull = "The disk is full, so the database cannot be written.\n磁碟空間已滿，無法寫入資料庫。";
const char* kDamaged = "The database file is damaged and cannot be opened.\n資料庫檔案已毀損，無法開啟。";
const char* kOther = "The notes database could not be opened.\n無法開啟筆記資料庫。";

TEST(OpenFailure, RowsAreTriedInOrderOnALowerCasedCopy) {
  const struct {
    const char* error;
    const char* headline;
  } cases[] = {
      {"unable to open database file", kPermission},
      {"mkdir failed: Permission denied", kPermission},
      {"Operation not permitted", kPermission},
      {"attempt to write a readonly database", kPermission},
      {"Read-only file system", kPermission},
      {"No space left on device", kDiskFull},
      {"database or disk is full", kDiskFull},
      {"file is not a database", kDamaged},
      {"DATABASE DISK IMAGE IS MALFORMED", kDamaged},
      {"not a database, and no space left", kDiskFull},  // disk full comes first
      {"database is locked", kOther},
      {"", kOther},
  };
  for (const auto& c : cases) EXPECT_EQ(open_failure_headline(c.error), c.headline) << c.error;
}

TEST(FatalMessages, AreComposedExactly) {
  EXPECT_EQ(no_data_folder_message("no app_data_dir: neither XDG_DATA_HOME nor HOME is set"),
            "Unable to locate the application data folder, so startup was stopped.\n"
            "無法取得應用程式資料夾位置，啟動中止。\n\n"
            "Reason / 原因：no app_data_dir: neither XDG_DATA_HOME nor HOME is set\n\n"
            "Please take a screenshot of this screen and report it to VEMRA.\n請把這個畫面截圖回報給 VEMRA。");
  EXPECT_EQ(open_failure_message("/d/vemra-player-pro-notes.db", "File Is Not A Database"),
            std::string(kDamaged) +
                "\n\nPath / 路徑：/d/vemra-player-pro-notes.db\nReason / 原因：File Is Not A Database\n\n"
                "Please take a screenshot of this screen and report it to VEMRA.\n請把這個畫面截圖回報給 VEMRA。");
}

TEST(StartupLog, EachFatalStartAppendsOneBlock) {
  TempDir dir;
  const fs::path log_dir = dir / "state" / "VemraPlayerPro";
  append_startup_log(log_dir, "first\nmessage");
  append_startup_log(log_dir, "second");
  EXPECT_EQ(read_whole_file(log_dir / "startup-error.log").value(),
            "[CRASH1 startup error]\nfirst\nmessage\n\n[CRASH1 startup error]\nsecond\n\n");
}

// The environment of a start: data under dir/data, logs under dir/state, no display.
struct StartEnv {
  TempDir dir;
  ScopedEnv env;
  fs::path data_home = dir / "data";
  fs::path state_home = dir / "state";
  fs::path app_dir = data_home / kAppIdentifier;
  fs::path db_path = app_dir / kNotesDbName;
  fs::path log = state_home / kLogFolderName / "startup-error.log";
  StartEnv() {
    env.set("XDG_DATA_HOME", data_home.string());
    env.set("XDG_STATE_HOME", state_home.string());
    env.set("DISPLAY", nullptr);
    env.set("WAYLAND_DISPLAY", nullptr);
  }
};

TEST(StartDataFolder, OpensTheStoreMakesTheBackupAndStartsCrashReporting) {
  StartEnv s;
  testing::internal::CaptureStderr();
  StartupResult started = start_data_folder();
  const std::string out = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(started.notes);
  EXPECT_EQ(started.db_path, s.db_path);
  ASSERT_TRUE(started.backup.has_value());
  EXPECT_TRUE(fs::exists(*started.backup));
  EXPECT_EQ(out, "[notes] daily backup ready: " + started.backup->string() + "\n");
  EXPECT_TRUE(fs::is_directory(s.app_dir / "diagnostics"));
  EXPECT_TRUE(started.notes->add_note("/m/a.wav", NoteInput{1, 1, "b", "open", "point", "minor", ""}).ok());
}

TEST(StartDataFolder, AFailedBackupIsReportedAndStartGoesOn) {
  StartEnv s;
  fs::create_directories(s.app_dir);
  ASSERT_TRUE(write_whole_file(s.app_dir / "backups", "in the way").ok());
  testing::internal::CaptureStderr();
  StartupResult started = start_data_folder();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(started.notes);
  EXPECT_FALSE(started.backup.has_value());
  EXPECT_NE(err.find("[notes] daily backup failed (non-fatal): "), std::string::npos) << err;
}

// In the child of a death test: act as an ordinary user so folder permissions apply to us.
void drop_root() {
  if (geteuid() != 0) return;
  if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
}

TEST(StartDataFolderDeath, AReadOnlyDataFolderStopsWithThePermissionMessage) {
  StartEnv s;
  fs::create_directories(s.app_dir);
  fs::create_directories(s.state_home);
  // Reachable by the unprivileged child; only the data folder itself refuses writes.
  fs::permissions(s.dir.path(), fs::perms::all, fs::perm_options::replace);
  fs::permissions(s.data_home, fs::perms::all, fs::perm_options::replace);
  fs::permissions(s.state_home, fs::perms::all, fs::perm_options::replace);
  fs::permissions(s.app_dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::replace);

  for (int start = 1; start <= 2; ++start) {
    EXPECT_EXIT(
        {
          drop_root();
          start_data_folder();
        },
        testing::ExitedWithCode(1), "does not allow the notes database");
  }
  const std::string log = read_whole_file(s.log).value();
  const std::string block = "[CRASH1 startup error]\n" + open_failure_message(s.db_path, "unable to open database file") + "\n\n";
  EXPECT_EQ(log, block + block);
  EXPECT_FALSE(fs::exists(s.db_path));
}

TEST(StartDataFolderDeath, ADamagedDatabaseStopsAndIsLeftAlone) {
  StartEnv s;
  fs::create_directories(s.app_dir);
  const std::string garbage(4096, '\x5a');
  ASSERT_TRUE(write_whole_file(s.db_path, garbage).ok());
  EXPECT_EXIT(start_data_folder(), testing::ExitedWithCode(1), "damaged and cannot be opened");
  EXPECT_EQ(read_whole_file(s.db_path).value(), garbage);
  EXPECT_FALSE(fs::exists(s.app_dir / "backups"));
  EXPECT_NE(read_whole_file(s.log).value().find("Reason / 原因：file is not a database"), std::string::npos);
}

TEST(StartDataFolderDeath, WithoutHomeNothingIsLoggedButStartStillStops) {
  StartEnv s;
  s.env.set("XDG_DATA_HOME", nullptr);
  s.env.set("XDG_STATE_HOME", nullptr);
  s.env.set("HOME", nullptr);
  EXPECT_EXIT(start_data_folder(), testing::ExitedWithCode(1),
              "Unable to locate the application data folder(.|\n)*Reason / 原因：no app_data_dir: ");
  EXPECT_FALSE(fs::exists(s.state_home));
}

TEST(StartDataFolderDeath, AnUnreachableDisplayFallsBackToStandardError) {
  StartEnv s;
  s.env.set("DISPLAY", ":987654");  // no such X server
  fs::create_directories(s.app_dir);
  ASSERT_TRUE(write_whole_file(s.db_path, std::string(4096, '\x5a')).ok());
  EXPECT_EXIT(start_data_folder(), testing::ExitedWithCode(1), "VEMRA Zivada Vud failed to start(.|\n)*damaged");
}

}  // namespace
