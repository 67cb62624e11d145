// What each notes command does, as plain functions of already-validated arguments.
#pragma once
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "app/datafolder/result.h"
#include "app/notes/note_records.h"
#include "app/notes/notes_db.h"

namespace vemra::app::notes_handlers {

// Each answers the command's JSON result (null for commands without one) or the error text.
Result<OrderedJson> get_for_file(NotesDb& db, const std::string& path);
Result<OrderedJson> touch_file(NotesDb& db, const std::string& path);
Result<OrderedJson> add(NotesDb& db, const std::string& path, const nlohmann::json& note);
Result<OrderedJson> update(NotesDb& db, int64_t id, const nlohmann::json& note);
Result<OrderedJson> remove(NotesDb& db, int64_t id);
Result<OrderedJson> set_general(NotesDb& db, const std::string& path, const std::string& general);
Result<OrderedJson> export_archive(NotesDb& db, const std::string& out_path);
Result<OrderedJson> verify(const std::string& backup_path);

}  // namespace vemra::app::notes_handlers
