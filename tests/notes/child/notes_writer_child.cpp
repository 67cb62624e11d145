// Adds notes to the database named on the command line until killed, printing each id the
// store answered, one per line, only after the answer came back.
#include <cstdio>
#include <string>

#include "app/notes/notes_db.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: notes_writer_child DB\n");
    return 2;
  }
  auto db = vemra::app::NotesDb::open(argv[1]);
  if (!db) {
    std::fprintf(stderr, "open: %s\n", db.error().c_str());
    return 1;
  }
  vemra::app::NoteInput note;
  note.body = "kill test";
  note.status = "open";
  note.kind = "point";
  note.severity = "minor";
  for (int i = 0;; ++i) {
    note.range_start = note.range_end = i * 0.5;
    const std::string path = "/masters/reel-" + std::to_string(i % 5) + ".wav";
    auto added = db.value()->add_note(path, note);
    if (!added) {
      std::fprintf(stderr, "add: %s\n", added.error().c_str());
      return 1;
    }
    std::printf("%lld\n", static_cast<long long>(added.value().id));
    std::fflush(stdout);
  }
}
