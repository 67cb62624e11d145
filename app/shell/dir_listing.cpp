#include "app/shell/dir_listing.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace vemra::app {
namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string name;
  const char* kind;
  uintmax_t size;
};

// Follows links, so a linked folder can be opened; a dangling link is "other".
Entry describe(const fs::directory_entry& e) {
  std::error_code ec;
  fs::file_status st = e.status(ec);
  Entry out{e.path().filename().string(), "other", 0};
  if (ec) return out;
  if (fs::is_directory(st)) {
    out.kind = "dir";
  } else if (fs::is_regular_file(st)) {
    out.kind = "file";
    uintmax_t size = e.file_size(ec);
    out.size = ec ? 0 : size;
  }
  return out;
}

}  // namespace

Json list_dir(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw CommandError("path contains a NUL byte");
  fs::path folder(path);
  if (!folder.is_absolute()) throw CommandError("path must be absolute: " + path);
  folder = folder.lexically_normal();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw CommandError("not a folder: " + folder.string());

  std::vector<Entry> entries;
  bool truncated = false;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) throw CommandError("cannot read " + folder.string() + ": " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) throw CommandError("cannot read " + folder.string() + ": " + ec.message());
    if (entries.size() == kMaxListedEntries) {
      truncated = true;
      break;
    }
    entries.push_back(describe(*it));
  }
  if (ec) throw CommandError("cannot read " + folder.string() + ": " + ec.message());
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

  std::string shown = folder.string();
  if (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  Json list = Json::array();
  for (const Entry& e : entries) list.push_back(Json{{"name", e.name}, {"kind", e.kind}, {"size", e.size}});
  fs::path parent = fs::path(shown).parent_path();
  return Json{{"path", shown},
              {"parent", shown == "/" ? Json(nullptr) : Json(parent.string())},
              {"entries", std::move(list)},
              {"truncated", truncated}};
}

}  // namespace vemra::app
