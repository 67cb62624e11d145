// Owning handles for one SQLite connection and its prepared statements.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "app/datafolder/result.h"

namespace vemra::app {

struct SqliteCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using SqliteConnection = std::unique_ptr<sqlite3, SqliteCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};

// A prepared statement. Values reach SQL only through positional parameters (?1, ?2, …).
class Statement {
 public:
  static Result<Statement> prepare(sqlite3* db, std::string_view sql);

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, double value);
  Statement& bind(int index, int64_t value);

  // Runs to the next row: true with a row, false when done, a failure with SQLite's text.
  Result<bool> step();
  // Runs to completion, ignoring any rows.
  Result<> run();

  std::string column_text(int column) const;
  double column_double(int column) const;
  int64_t column_int64(int column) const;

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, StatementFinalizer> stmt_;
  int bind_error_ = SQLITE_OK;
};

// Runs SQL text that takes no parameters (schema batches, pragmas).
Result<> execute_batch(sqlite3* db, const char* sql);

}  // namespace vemra::app
