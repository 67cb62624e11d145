#include "app/datafolder/startup.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "app/crash/crash_reporting.h"
#include "app/datafolder/app_paths.h"
#include "app/notes/notes_backup.h"

namespace vemra::app {
namespace {

constexpr const char* kReportFooter =
    "Please take a screenshot of this screen and report it to VEMRA.\n請把這個畫面截圖回報給 VEMRA。";

struct OpenFailureKind {
  std::array<const char*, 5> needles;
  const char* headline;
};

// Rows are tried in order; the first with a matching needle wins.
const OpenFailureKind kOpenFailureKinds[] = {
    {{"permission denied", "operation not permitted", "unable to open database file",
      "attempt to write a readonly database", "read-only file system"},
     "The application data folder does not allow the notes database to be created or written.\n"
     "應用程式資料夾權限不足，無法建立或讀寫筆記資料庫。"},
    {{"no space left", "database or disk is full"},
     "The disk is full, so the database cannot be written.\n磁碟空間已滿，無法寫入資料庫。"},
    {{"database disk image is malformed", "file is not a database", "not a database"},
     "The database file is damaged and cannot be opened.\n資料庫檔案已毀損，無法開啟。"},
};
constexpr const char* kOtherOpenFailure = "The notes database could not be opened.\n無法開啟筆記資料庫。";

}  // namespace

std::string no_data_folder_message(const std::string& reason) {
  return "Unable to locate the application data folder, so startup was stopped.\n"
         "無法取得應用程式資料夾位置，啟動中止。\n\nReason / 原因：" +
         reason + "\n\n" + kReportFooter;
}

std::string open_failure_headline(const std::string& error) {
  std::string lower = error;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& kind : kOpenFailureKinds) {
    for (const char* needle : kind.needles) {
      if (needle && lower.find(needle) != std::string::npos) return kind.headline;
    }
  }
  return kOtherOpenFailure;
}

std::string open_failure_message(const std::filesystem::path& db_path, const std::string& error) {
  return open_failure_headline(error) + "\n\nPath / 路徑：" + db_path.string() + "\nReason / 原因：" + error +
         "\n\n" + kReportFooter;
}

StartupResult start_data_folder() {
  auto data_dir = app_data_dir();
  if (!data_dir) fatal_startup_error(no_data_folder_message("no app_data_dir: " + data_dir.error()));

  StartupResult started;
  started.data_dir = data_dir.value();
  started.db_path = started.data_dir / kNotesDbName;
  auto db = NotesDb::open(started.db_path);
  if (!db) fatal_startup_error(open_failure_message(started.db_path, db.error()));
  started.notes = db.value();

  auto backup = backup_daily(*started.notes, started.db_path);
  if (backup) {
    // Standard output carries only the serving address in browser mode.
    std::fprintf(stderr, "[notes] daily backup ready: %s\n", backup.value().c_str());
    started.backup = backup.value();
  } else {
    std::fprintf(stderr, "[notes] daily backup failed (non-fatal): %s\n", backup.error().c_str());
  }

  init_crash_reporting(started.data_dir);
  return started;
}

}  // namespace vemra::app
