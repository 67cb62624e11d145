// Notes store costs a reviewer notices: answering notes_add (one durable commit), loading a file's
// notes, the start-up backup and the archive export of a large store.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "app/notes/blake3_hex.h"
#include "app/notes/notes_backup.h"
#include "app/notes/notes_db.h"
#include "tests/support/test_support.h"

namespace {

using namespace vemra::app;
namespace fs = std::filesystem;

NoteInput make_note(int i) {
  return NoteInput{i * 0.25, i * 0.25 + 1, "clipping on the height channels around bar " + std::to_string(i),
                   "open", "range", "major", i % 2 ? "a" : "b"};
}

// A store of `files` files with `per_file` notes each.
std::shared_ptr<NotesDb> filled_store(const fs::path& path, int files, int per_file) {
  auto db = NotesDb::open(path).value();
  db->with_connection([](sqlite3* c) { (void)execute_batch(c, "BEGIN"); });
  for (int f = 0; f < files; ++f) {
    for (int n = 0; n < per_file; ++n) {
      // add_note takes the lock itself; the open transaction just batches the commits.
      (void)db->add_note("/masters/reel-" + std::to_string(f) + ".wav", make_note(n));
    }
  }
  db->with_connection([](sqlite3* c) { (void)execute_batch(c, "COMMIT"); });
  return db;
}

void BM_AddNoteDurable(benchmark::State& state) {
  vemra::test::TempDir dir;
  auto db = NotesDb::open(dir / "n.db").value();
  int i = 0;
  for (auto _ : state) {
    auto r = db->add_note("/masters/a.wav", make_note(i++));
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddNoteDurable)->Unit(benchmark::kMicrosecond);

void BM_GetPayload(benchmark::State& state) {
  vemra::test::TempDir dir;
  auto db = filled_store(dir / "n.db", 10, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto p = db->get_payload("/masters/reel-3.wav");
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_GetPayload)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_BackupDailyFresh(benchmark::State& state) {
  vemra::test::TempDir dir;
  const fs::path db_path = dir / "data" / "n.db";
  auto db = filled_store(db_path, 20, 500);  // 10 000 notes
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(dir / "data" / "backups" / "notes-2026-03-07.db.blake3");
    state.ResumeTiming();
    auto r = backup_daily(*db, db_path, "2026-03-07");
    benchmark::DoNotOptimize(r);
  }
  state.counters["db_bytes"] = static_cast<double>(fs::file_size(dir / "data" / "backups" / "notes-2026-03-07.db"));
}
BENCHMARK(BM_BackupDailyFresh)->Unit(benchmark::kMillisecond);

void BM_ExportJson(benchmark::State& state) {
  vemra::test::TempDir dir;
  auto db = filled_store(dir / "n.db", 20, 500);  // 10 000 notes
  size_t bytes = 0;
  for (auto _ : state) {
    auto r = export_json(*db, dir / "archive.json", "2026-03-07");
    bytes = r.ok() ? r.value().size() : 0;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_ExportJson)->Unit(benchmark::kMillisecond);

// Baseline for the sidecars: hashing 8 MiB in memory.
void BM_Blake3(benchmark::State& state) {
  const std::string data(8 << 20, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(blake3_hex(data));
  state.SetBytesProcessed(static_cast<int64_t>(data.size()) * state.iterations());
}
BENCHMARK(BM_Blake3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
