#include "app/notes/notes_handlers.h"

#include "app/notes/notes_backup.h"

namespace vemra::app::notes_handlers {
namespace {

Result<OrderedJson> null_or_error(const Result<>& r) {
  if (!r) return fail(r.error());
  return OrderedJson(nullptr);
}

}  // namespace

Result<OrderedJson> get_for_file(NotesDb& db, const std::string& path) {
  auto payload = db.get_payload(path);
  if (!payload) return fail(payload.error());
  return to_json(payload.value());
}

Result<OrderedJson> touch_file(NotesDb& db, const std::string& path) { return null_or_error(db.touch_file(path)); }

Result<OrderedJson> add(NotesDb& db, const std::string& path, const nlohmann::json& note) {
  auto input = note_input_from_json(note);
  if (!input) return fail(input.error());
  auto record = db.add_note(path, input.value());
  if (!record) return fail(record.error());
  return to_json(record.value());
}

Result<OrderedJson> update(NotesDb& db, int64_t id, const nlohmann::json& note) {
  auto input = note_input_from_json(note);
  if (!input) return fail(input.error());
  return null_or_error(db.update_note(id, input.value()));
}

Result<OrderedJson> remove(NotesDb& db, int64_t id) { return null_or_error(db.delete_note(id)); }

Result<OrderedJson> set_general(NotesDb& db, const std::string& path, const std::string& general) {
  return null_or_error(db.set_general_note(path, general));
}

Result<OrderedJson> export_archive(NotesDb& db, const std::string& out_path) {
  auto text = export_json(db, out_path);
  if (!text) return fail(text.error());
  return OrderedJson(text.value());
}

Result<OrderedJson> verify(const std::string& backup_path) {
  auto same = verify_backup(backup_path);
  if (!same) return fail(same.error());
  return OrderedJson(same.value());
}

}  // namespace vemra::app::notes_handlers
