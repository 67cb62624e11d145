// Read-only folder listing for the page's own file browser: names, kinds and sizes, never contents.
#pragma once
#include <string>

#include "app/ipc/command_registry.h"

namespace vemra::app {

// At most this many entries are listed; the answer says when more were left out.
inline constexpr size_t kMaxListedEntries = 20000;

// {path, parent (null at the root), entries: [{name, kind: "dir"|"file"|"other", size}], truncated}.
// Entries are sorted by name. Throws CommandError when the path is not an absolute folder.
Json list_dir(const std::string& path);

}  // namespace vemra::app
