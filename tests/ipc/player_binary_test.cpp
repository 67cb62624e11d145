// Starts the real vemra-player in browser mode and talks to it like a page would.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ipc/ipc_test_support.h"
#include "tests/support/test_support.h"

namespace vemra::test {
namespace {

using app::Json;

struct Player {
  pid_t pid = -1;
  int out = -1;  // stdout
  int err = -1;  // stderr
  ~Player() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
  }
  int stop(int signal) {
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
};

// Runs the program with a private environment: no display, private data/state/cache folders.
void launch(Player& p, const std::vector<std::string>& args, const TempDir& home) {
  int out[2], err[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  std::string exe = std::string(VEMRA_BINARY_DIR) + "/bin/vemra-player";
  std::vector<std::string> env_text = {"HOME=" + home.path().string(), "XDG_DATA_HOME=" + home.path().string() + "/data",
                                       "XDG_STATE_HOME=" + home.path().string() + "/state",
                                       "XDG_CACHE_HOME=" + home.path().string() + "/cache", "PATH=/usr/bin:/bin"};
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(exe.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  p.pid = pid;
  p.out = out[0];
  p.err = err[0];
}

// One line from `fd`, waiting at most 20 s.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (true) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 20000) <= 0) break;
    if (::read(fd, &c, 1) != 1 || c == '\n') break;
    line.push_back(c);
  }
  return line;
}

std::string read_all(int fd) {
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

struct Served {
  uint16_t port = 0;
  std::string token;
};

Served parse_banner(const std::string& line) {
  static const std::regex banner(R"(^Vemra Zivada Vud is serving at http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]+)$)");
  std::smatch m;
  if (!std::regex_match(line, m, banner)) return {};
  return {static_cast<uint16_t>(std::stoi(m[1])), m[2]};
}

TEST(PlayerBinary, ServesAppStatusWithTokenAndExitsCleanlyOnSignal) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    TempDir home;
    Player p;
    ASSERT_NO_FATAL_FAILURE(launch(p, {"--serve"}, home));
    std::string line = read_line(p.out);
    Served s = parse_banner(line);
    ASSERT_NE(s.port, 0) << line;
    EXPECT_GE(s.token.size(), 32u);

    HttpReply with = http_post(s.port, "/ipc/app_status", "{}", {s.token, std::nullopt});
    EXPECT_EQ(with.status, 200);
    EXPECT_EQ(Json::parse(with.body), Json("vemra-player-pro-reset-ready"));
    EXPECT_EQ(http_post(s.port, "/ipc/app_status", "{}", {}).status, 401);
    HttpReply page = http_get(s.port, "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_FALSE(page.headers["content-security-policy"].empty());

    int status = p.stop(signal);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST(PlayerBinary, BrowserModeWithoutDisplayAndFixedPort) {
  // Ask the kernel for a free port, then let the program take it.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  uint16_t port = ntohs(addr.sin_port);
  ::close(probe);

  TempDir home;
  Player p;
  // No --serve: the environment has no DISPLAY or WAYLAND_DISPLAY.
  ASSERT_NO_FATAL_FAILURE(launch(p, {"--port", std::to_string(port), "some file.wav"}, home));
  Served s = parse_banner(read_line(p.out));
  EXPECT_EQ(s.port, port);
  EXPECT_EQ(http_post(s.port, "/ipc/app_status", "{}", {s.token, std::nullopt}).status, 200);

  // A second program cannot take the same port: one clear line, exit 1.
  Player second;
  ASSERT_NO_FATAL_FAILURE(launch(second, {"--serve", "--port", std::to_string(port)}, home));
  int status = second.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(read_all(second.err).find("cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos);

  status = p.stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(PlayerBinary, BadCommandLineExitsTwoWithUsage) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--port"}, {"--port", "70000"}, {"--port", "12ab"}, {"--port=-1"}, {"--bogus"}, {"a.wav", ""}}) {
    TempDir home;
    Player p;
    ASSERT_NO_FATAL_FAILURE(launch(p, args, home));
    int status = p.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    std::string err = read_all(p.err);
    EXPECT_NE(err.find("usage: vemra-player"), std::string::npos) << err;
    EXPECT_TRUE(read_all(p.out).empty());
  }
}

// Signals go through the quit handshake: pages hear "app:before-quit" and the program ends once
// one of them is ready, or after the grace period when none answers.
TEST(PlayerBinary, SignalAsksThePagesBeforeQuitting) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  for (bool answer : {true, false}) {
    SCOPED_TRACE(answer ? "page answers" : "page stays silent");
    TempDir home;
    Player p;
    ASSERT_NO_FATAL_FAILURE(launch(p, {"--serve"}, home));
    Served s = parse_banner(read_line(p.out));
    ASSERT_NE(s.port, 0);
    {
      EventsPage page(context);
      ASSERT_TRUE(page.connect(s.port, "token=" + s.token)) << page.error;
      ::kill(p.pid, SIGTERM);
      ASSERT_TRUE(pump_until(context, [&] { return !page.received.empty(); }));
      EXPECT_EQ(Json::parse(page.received[0]), (Json{{"event", "app:before-quit"}, {"payload", nullptr}}));
      if (answer) {
        // Still running until the page says so.
        EXPECT_EQ(http_post(s.port, "/ipc/app_status", "{}", {s.token, std::nullopt}).status, 200);
        EXPECT_EQ(http_post(s.port, "/ipc/app_quit_ready", "{}", {s.token, std::nullopt}).status, 200);
      }
      int status = p.wait();
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

TEST(PlayerBinary, BrowserModeRefusesDesktopFacilitiesAndServesTheManual) {
  TempDir home;
  Player p;
  ASSERT_NO_FATAL_FAILURE(launch(p, {"--serve"}, home));
  Served s = parse_banner(read_line(p.out));
  ASSERT_NE(s.port, 0);
  for (const char* command : {"dialog_open", "dialog_save", "dialog_message", "dialog_confirm", "open_url",
                              "window_set_size", "window_open", "window_close", "window_print", "open_manual"}) {
    SCOPED_TRACE(command);
    HttpReply r = http_post(s.port, std::string("/ipc/") + command, R"({"label":"visualizer"})", {s.token, std::nullopt});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(Json::parse(r.body), Json("not available in browser mode"));
  }
  EXPECT_EQ(http_post(s.port, "/ipc/app_quit_ready", "{}", {s.token, std::nullopt}).status, 200);

  // The manuals beside the program (build tree or package) are served to a browser tab.
  HttpReply en = http_get(s.port, "/manual/en");
  EXPECT_EQ(en.status, 200);
  EXPECT_NE(en.body.find("renderBase64Markdown('"), std::string::npos);
  EXPECT_NE(en.body.find("lang:'en'"), std::string::npos);
  HttpReply other = http_get(s.port, "/manual/zh-TW");
  EXPECT_EQ(other.status, 200);
  EXPECT_NE(other.body.find("lang:'en'"), std::string::npos);
  EXPECT_NE(http_get(s.port, "/manual/ja").body.find("lang:'ja'"), std::string::npos);

  int status = p.stop(SIGKILL);
  EXPECT_TRUE(WIFSIGNALED(status));
}

}  // namespace
}  // namespace vemra::test
