// The records the notes store exchanges with the page, and their JSON forms.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/datafolder/result.h"

namespace vemra::app {

// Key order matters to the page and to archives, so records use the insertion-ordered JSON type.
using OrderedJson = nlohmann::ordered_json;

struct NoteInput {
  double range_start = 0;
  double range_end = 0;
  std::string body;
  std::string status;
  std::string kind;
  std::string severity;
  std::string source;  // "a", "b" or empty
};

struct NoteRecord {
  int64_t id = 0;
  std::string file_path;
  double range_start = 0;
  double range_end = 0;
  std::string body;
  std::string status;
  std::string kind;
  std::string severity;
  std::string source;
  std::string created_at;  // SQLite CURRENT_TIMESTAMP text, UTC
  std::string updated_at;
};

struct FileNotesPayload {
  std::string general_note;
  std::vector<NoteRecord> notes;
};

// Reads a NoteInput from the page's object. Unknown keys are ignored; a missing required key
// fails with "missing field `key`".
Result<NoteInput> note_input_from_json(const nlohmann::json& value);

OrderedJson to_json(const NoteRecord& note);
OrderedJson to_json(const FileNotesPayload& payload);

}  // namespace vemra::app
