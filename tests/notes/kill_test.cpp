// A note the store answered survives the process being killed at any moment.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <cstdio>
#include <random>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/notes/notes_db.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace {

using namespace vemra::app;

// Starts the writer on `db_path`, kills it after `answers` answered ids plus a short random pause,
// and returns every id it printed in full before it died.
std::vector<int64_t> run_writer_until_killed(const std::string& db_path, int answers, int pause_us) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string program = NOTES_WRITER_CHILD;
  char* argv[] = {program.data(), const_cast<char*>(db_path.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  EXPECT_EQ(rc, 0);

  FILE* lines = fdopen(out[0], "r");
  std::vector<int64_t> ids;
  char line[64];
  while (static_cast<int>(ids.size()) < answers && std::fgets(line, sizeof line, lines)) {
    ids.push_back(std::atoll(line));
  }
  if (pause_us > 0) usleep(pause_us);
  kill(pid, SIGKILL);
  // Ids already printed when the kill landed were answered too.
  while (std::fgets(line, sizeof line, lines)) {
    if (std::strchr(line, '\n')) ids.push_back(std::atoll(line));
  }
  fclose(lines);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "writer ended by itself: " << status;
  return ids;
}

TEST(NotesKill, EveryAnsweredNoteSurvivesSigkill) {
  vemra::test::TempDir dir;
  const std::string db_path = (dir / "vemra-player-pro-notes.db").string();
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::set<int64_t> answered;
  for (int round = 0; round < 8; ++round) {
    const int answers = std::uniform_int_distribution<int>(0, 40)(random);
    const int pause_us = std::uniform_int_distribution<int>(0, 3000)(random);
    for (int64_t id : run_writer_until_killed(db_path, answers, pause_us)) {
      EXPECT_TRUE(answered.insert(id).second) << "id " << id << " answered twice";
    }
  }
  ASSERT_FALSE(answered.empty());

  auto db = NotesDb::open(db_path);
  ASSERT_TRUE(db.ok()) << db.error();
  db.value()->with_connection([&](sqlite3* c) {
    auto check = Statement::prepare(c, "PRAGMA integrity_check");
    ASSERT_TRUE(check.ok());
    ASSERT_TRUE(check.value().step().value());
    EXPECT_EQ(check.value().column_text(0), "ok");

    auto stored = Statement::prepare(c, "SELECT id FROM notes");
    ASSERT_TRUE(stored.ok());
    std::set<int64_t> present;
    while (stored.value().step().value()) present.insert(stored.value().column_int64(0));
    for (int64_t id : answered) EXPECT_TRUE(present.count(id)) << "answered note " << id << " was lost";
  });
}

}  // namespace
