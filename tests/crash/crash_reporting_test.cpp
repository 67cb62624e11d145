#include "app/crash/crash_reporting.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <regex>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "app/crash/metrics_bridge.h"
#include "app/datafolder/file_io.h"
#include "tests/support/test_support.h"

namespace {

using namespace vemra::app;
using vemra::test::TempDir;
namespace fs = std::filesystem;

TEST(CrashFlag, OnlyATrimmedOneOptsIn) {
  const struct {
    const char* content;
    bool opted_in;
  } cases[] = {{"1", true}, {"1\n", true}, {" \t1\r\n", true}, {"0", false}, {"true", false},
               {"01", false}, {"", false},   {"1 1", false}};
  for (const auto& c : cases) {
    TempDir dir;
    fs::create_directories(dir / "diagnostics");
    ASSERT_TRUE(write_whole_file(dir / "diagnostics" / "crash-reporting.flag", c.content).ok());
    EXPECT_EQ(crash_reporting_opted_in(dir.path()), c.opted_in) << '"' << c.content << '"';
  }
  TempDir empty;
  EXPECT_FALSE(crash_reporting_opted_in(empty.path()));
}

TEST(CrashReportingSet, WritesTheFlagAndSwitchesTheSubscriber) {
  TempDir dir;
  const Result<fs::path> data_dir = dir / "data";
  const fs::path flag = dir / "data" / "diagnostics" / "crash-reporting.flag";

  ASSERT_TRUE(crash_reporting_set(data_dir, true).ok());
  EXPECT_EQ(read_whole_file(flag).value(), "1");
  EXPECT_TRUE(crash_reporting_get(data_dir));
  EXPECT_TRUE(metrics_subscriber_active());

  ASSERT_TRUE(crash_reporting_set(data_dir, false).ok());
  EXPECT_EQ(read_whole_file(flag).value(), "0");
  EXPECT_FALSE(crash_reporting_get(data_dir));
  EXPECT_FALSE(metrics_subscriber_active());

  ASSERT_TRUE(crash_reporting_set(data_dir, true).ok());
  EXPECT_TRUE(metrics_subscriber_active());
}

TEST(CrashReportingSet, FailuresChangeNothing) {
  const Result<fs::path> unknown = fail("neither XDG_DATA_HOME nor HOME is set");
  auto r = crash_reporting_set(unknown, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no app_data_dir: neither XDG_DATA_HOME nor HOME is set");
  EXPECT_FALSE(crash_reporting_get(unknown));

  TempDir dir;
  ASSERT_TRUE(write_whole_file(dir / "diagnostics", "a file where the folder goes").ok());
  const bool before = metrics_subscriber_active();
  auto blocked = crash_reporting_set(Result<fs::path>(dir.path()), !before);
  ASSERT_FALSE(blocked.ok());
  EXPECT_FALSE(blocked.error().empty());
  EXPECT_EQ(metrics_subscriber_active(), before);
}

TEST(MetricsBridge, RemembersOnlyAFolderItCouldCreate) {
  TempDir dir;
  const std::string good = (dir / "a" / "b").string();
  EXPECT_EQ(vemra_metrics_set_dir(good.c_str()), 0);
  EXPECT_TRUE(fs::is_directory(good));
  ASSERT_TRUE(write_whole_file(dir / "file", "x").ok());
  const std::string bad = (dir / "file" / "sub").string();
  EXPECT_EQ(vemra_metrics_set_dir(bad.c_str()), -1);
  EXPECT_EQ(vemra_metrics_set_dir(nullptr), -1);
  EXPECT_EQ(metrics_dir(), good);
}

struct ChildEnd {
  int status = 0;
  std::string err;
};

// Runs `crash` in a child with crash reporting started for `data_dir`, collecting its stderr.
// noexcept: an exception must end the child, not reach the test framework's handlers in it.
void run_in_child(const fs::path& data_dir, const std::function<void()>& crash) noexcept {
  init_crash_reporting(data_dir);
  crash();
}

ChildEnd crash_child(const fs::path& data_dir, const std::function<void()>& crash) {
  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], STDERR_FILENO);
    close(pipe_fds[0]);
    run_in_child(data_dir, crash);
    _exit(0);
  }
  close(pipe_fds[1]);
  ChildEnd end;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) end.err.append(buf, static_cast<size_t>(n));
  close(pipe_fds[0]);
  waitpid(pid, &end.status, 0);
  return end;
}

volatile int g_zero = 0;
volatile bool g_keep_going = true;

int recurse_deeply(int depth) {
  volatile char frame[512];
  frame[depth % 512] = static_cast<char>(depth);
  return (g_keep_going ? recurse_deeply(depth + 1) : 0) + frame[0];
}

TEST(PanicHook, ARealCrashLeavesLastPanicAndEndsAsUsual) {
  const std::string stamp = R"(VEMRA Zivada Vud panic at \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\n)";
  const struct {
    const char* name;
    std::function<void()> crash;
    int signal;
    std::string panic;  // whole file, as a pattern
  } cases[] = {
      {"null pointer write", [] { *static_cast<volatile int*>(nullptr) = 1; }, SIGSEGV,
       stamp + R"(fatal signal SIGSEGV \(Segmentation fault\) at address 0x0\n)"},
      {"integer division by zero", [] { g_zero = 10 / g_zero; }, SIGFPE,
       stamp + R"(fatal signal SIGFPE \(Floating point exception\) at address 0x[0-9a-f]+\n)"},
      {"stack overflow", [] { g_zero = recurse_deeply(0); }, SIGSEGV,
       stamp + R"(fatal signal SIGSEGV \(Segmentation fault\) at address 0x[0-9a-f]+\n)"},
      {"abort", [] { std::abort(); }, SIGABRT, stamp + R"(fatal signal SIGABRT \(Aborted\)\n)"},
      {"uncaught exception", [] { throw std::runtime_error("boom at bar 12"); }, SIGABRT,
       stamp + R"(uncaught exception of type std::runtime_error: boom at bar 12\n)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const ChildEnd end = crash_child(dir.path(), c.crash);
    ASSERT_TRUE(WIFSIGNALED(end.status)) << end.status;
    EXPECT_EQ(WTERMSIG(end.status), c.signal);
    auto panic = read_whole_file(dir / "diagnostics" / "last-panic.txt");
    ASSERT_TRUE(panic.ok()) << panic.error();
    EXPECT_TRUE(std::regex_match(panic.value(), std::regex(c.panic))) << panic.value();
    EXPECT_FALSE(end.err.empty());  // the panic still reaches standard error
  }
}

TEST(PanicHook, AnUnwritableFolderLeavesNoFileButStillReports) {
  TempDir dir;
  // A folder where the file should go: the write fails.
  fs::create_directories(dir / "diagnostics" / "last-panic.txt");
  const ChildEnd end = crash_child(dir.path(), [] { throw std::logic_error("unwritable"); });
  ASSERT_TRUE(WIFSIGNALED(end.status));
  EXPECT_EQ(WTERMSIG(end.status), SIGABRT);
  EXPECT_TRUE(fs::is_directory(dir / "diagnostics" / "last-panic.txt"));
  EXPECT_NE(end.err.find("unwritable"), std::string::npos) << end.err;
}

}  // namespace
