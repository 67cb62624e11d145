#include "app/notes/notes_commands.h"

#include "app/notes/notes_handlers.h"

namespace vemra::app {
namespace {

// Keeps the records' key order when the registry's JSON type is the ordered one, and converts
// otherwise.
Json answer(Result<OrderedJson> result) {
  if (!result) throw CommandError(result.error());
  return Json(std::move(result).value());
}

}  // namespace

void register_notes_commands(CommandRegistry& registry, std::shared_ptr<NotesDb> db) {
  namespace h = notes_handlers;
  registry.add("notes_get_for_file", {{"path", ArgType::Text}},
               [db](const Args& a) { return answer(h::get_for_file(*db, a.text("path"))); });
  registry.add("notes_touch_file", {{"path", ArgType::Text}},
               [db](const Args& a) { return answer(h::touch_file(*db, a.text("path"))); });
  registry.add("notes_add", {{"path", ArgType::Text}, {"note", ArgType::Object}},
               [db](const Args& a) { return answer(h::add(*db, a.text("path"), a.json("note"))); });
  registry.add("notes_update", {{"id", ArgType::Integer}, {"note", ArgType::Object}},
               [db](const Args& a) { return answer(h::update(*db, a.integer("id"), a.json("note"))); });
  registry.add("notes_delete", {{"id", ArgType::Integer}},
               [db](const Args& a) { return answer(h::remove(*db, a.integer("id"))); });
  registry.add("notes_set_general", {{"path", ArgType::Text}, {"general", ArgType::Text}},
               [db](const Args& a) { return answer(h::set_general(*db, a.text("path"), a.text("general"))); });
  registry.add("notes_export_json", {{"outPath", ArgType::Path}},
               [db](const Args& a) { return answer(h::export_archive(*db, a.text("outPath"))); });
  registry.add("notes_verify_backup", {{"backupPath", ArgType::Path}},
               [](const Args& a) { return answer(h::verify(a.text("backupPath"))); });
}

}  // namespace vemra::app
