#include "app/notes/note_records.h"

namespace vemra::app {
namespace {

Result<double> number_field(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return fail(std::string("missing field `") + key + "`");
  if (!it->is_number()) return fail(std::string("invalid type for field `") + key + "`: expected a number");
  return it->get<double>();
}

Result<std::string> text_field(const nlohmann::json& object, const char* key, bool optional = false) {
  auto it = object.find(key);
  if (it == object.end() || (optional && it->is_null())) {
    if (optional) return std::string();
    return fail(std::string("missing field `") + key + "`");
  }
  if (!it->is_string()) return fail(std::string("invalid type for field `") + key + "`: expected a string");
  return it->get<std::string>();
}

}  // namespace

Result<NoteInput> note_input_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return fail("invalid type: expected a note object");
  NoteInput in;
  auto range_start = number_field(value, "rangeStart");
  if (!range_start) return fail(range_start.error());
  auto range_end = number_field(value, "rangeEnd");
  if (!range_end) return fail(range_end.error());
  in.range_start = range_start.value();
  in.range_end = range_end.value();
  struct TextKey {
    const char* key;
    std::string* target;
    bool optional;
  };
  const TextKey texts[] = {{"body", &in.body, false},         {"status", &in.status, false},
                           {"kind", &in.kind, false},         {"severity", &in.severity, false},
                           {"source", &in.source, true}};
  for (const auto& t : texts) {
    auto text = text_field(value, t.key, t.optional);
    if (!text) return fail(text.error());
    *t.target = std::move(text).value();
  }
  return in;
}

OrderedJson to_json(const NoteRecord& note) {
  OrderedJson j;
  j["id"] = note.id;
  j["filePath"] = note.file_path;
  j["rangeStart"] = note.range_start;
  j["rangeEnd"] = note.range_end;
  j["body"] = note.body;
  j["status"] = note.status;
  j["kind"] = note.kind;
  j["severity"] = note.severity;
  j["source"] = note.source;
  j["createdAt"] = note.created_at;
  j["updatedAt"] = note.updated_at;
  return j;
}

OrderedJson to_json(const FileNotesPayload& payload) {
  OrderedJson j;
  j["generalNote"] = payload.general_note;
  OrderedJson notes = OrderedJson::array();
  for (const auto& n : payload.notes) notes.push_back(to_json(n));
  j["notes"] = std::move(notes);
  return j;
}

}  // namespace vemra::app
