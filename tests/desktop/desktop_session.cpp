#include "tests/desktop/desktop_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <nlohmann/json.hpp>

namespace vemra::test {
namespace {

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

GdkDisplay* test_display() {
  static GdkDisplay* display = [] {
    gdk_set_allowed_backends("x11");
    return gdk_display_open(std::getenv("DISPLAY"));
  }();
  return display;
}

}  // namespace

bool display_available() {
  const char* display = std::getenv("DISPLAY");
  return display && *display && test_display() != nullptr;
}

std::string run_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// xwininfo rather than xdotool: it reads the UTF-8 title (_NET_WM_NAME), so titles with "—" or
// Chinese match too.
std::vector<std::string> find_windows(const std::string& title) {
  std::istringstream tree(run_output("xwininfo -root -children 2>/dev/null"));
  const std::string wanted = "\"" + title + "\": (";
  std::vector<std::string> out;
  for (std::string line; std::getline(tree, line);) {
    size_t id_at = line.find("0x");
    if (id_at == std::string::npos || line.find(wanted) == std::string::npos) continue;
    std::string id = line.substr(id_at, line.find(' ', id_at) - id_at);
    if (run_output("xwininfo -id " + id + " 2>/dev/null").find("Map State: IsViewable") == std::string::npos) continue;
    out.push_back(std::to_string(std::stoul(id, nullptr, 16)));
  }
  return out;
}

std::vector<std::string> wait_for_windows(const std::string& title, size_t count) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    auto found = find_windows(title);
    if (found.size() == count) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

WindowGeometry geometry(const std::string& window) {
  std::istringstream info(run_output("xwininfo -id " + window));
  WindowGeometry g;
  for (std::string line; std::getline(info, line);) {
    if (auto at = line.find("Width:"); at != std::string::npos) g.width = std::atoi(line.c_str() + at + 6);
    if (auto at = line.find("Height:"); at != std::string::npos) g.height = std::atoi(line.c_str() + at + 7);
  }
  return g;
}

void send_keys(const std::string& window, const std::string& keys) {
  run_output("xdotool windowfocus --sync " + window + " 2>/dev/null; xdotool key --clearmodifiers " + keys);
}

void type_text(const std::string& window, const std::string& text) {
  run_output("xdotool windowfocus --sync " + window + " 2>/dev/null; xdotool type --delay 5 " + quoted(text));
}

GdkPixbuf* capture(const std::string& window) {
  GdkDisplay* display = test_display();
  if (!display) return nullptr;
  GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, std::stoul(window));
  if (!foreign) return nullptr;
  GdkPixbuf* image = gdk_pixbuf_get_from_window(foreign, 0, 0, gdk_window_get_width(foreign),
                                                gdk_window_get_height(foreign));
  g_object_unref(foreign);
  return image;
}

size_t distinct_colours(GdkPixbuf* image, int x, int y, int width, int height) {
  std::set<uint32_t> colours;
  const int channels = gdk_pixbuf_get_n_channels(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  const guchar* pixels = gdk_pixbuf_get_pixels(image);
  const int right = std::min(x + width, gdk_pixbuf_get_width(image));
  const int bottom = std::min(y + height, gdk_pixbuf_get_height(image));
  for (int row = y; row < bottom; row += 2) {
    for (int col = x; col < right; col += 2) {
      const guchar* p = pixels + row * stride + col * channels;
      colours.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
  }
  return colours.size();
}

void save_png(GdkPixbuf* image, const fs::path& path) {
  fs::create_directories(path.parent_path());
  gdk_pixbuf_save(image, path.c_str(), "png", nullptr, nullptr);
}

DesktopPlayer::DesktopPlayer(const fs::path& home, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env, const fs::path& executable) {
  address_file_ = home / ("address-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()) + ".json");
  for (const char* sub : {"data", "state", "cache", "config", "runtime"}) fs::create_directories(home / sub);
  fs::permissions(home / "runtime", fs::perms::owner_all);
  std::map<std::string, std::string> vars = {
      {"HOME", home.string()},
      {"XDG_DATA_HOME", (home / "data").string()},
      {"XDG_STATE_HOME", (home / "state").string()},
      {"XDG_CACHE_HOME", (home / "cache").string()},
      {"XDG_CONFIG_HOME", (home / "config").string()},
      {"XDG_RUNTIME_DIR", (home / "runtime").string()},
      {"PATH", "/usr/bin:/bin"},
      {"DISPLAY", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ""},
      {"VEMRA_PAGE_ADDRESS_FILE", address_file_.string()},
      // No accessibility bus in the test session; GTK would wait for it.
      {"NO_AT_BRIDGE", "1"},
  };
  for (const auto& [k, v] : env) vars[k] = v;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : vars)
    if (!(k == "DISPLAY" && v.empty())) env_text.push_back(k + "=" + v);

  stderr_file_ = address_file_;
  stderr_file_.replace_extension(".stderr");
  int err = ::open(stderr_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (err < 0) return;
  std::string exe = executable.empty() ? std::string(VEMRA_BINARY_DIR) + "/bin/vemra-player" : executable.string();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err, 2);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(exe.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(err);
  pid_ = pid;
}

DesktopPlayer::~DesktopPlayer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool DesktopPlayer::wait_for_address() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(address_file_);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!text.empty() && text.back() == '\n') {
      auto json = nlohmann::json::parse(text, nullptr, false);
      if (json.is_object()) {
        std::string origin = json.value("origin", "");
        token_ = json.value("token", "");
        port_ = static_cast<uint16_t>(std::atoi(origin.c_str() + origin.rfind(':') + 1));
        return port_ != 0 && !token_.empty();
      }
    }
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::optional<int> DesktopPlayer::wait_exit(std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

std::string DesktopPlayer::stderr_text() {
  std::ifstream in(stderr_file_);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace vemra::test
