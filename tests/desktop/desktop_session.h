// Drives the real vemra-player in its desktop window on the test session's X server: starts it
// with private folders, finds its windows, sends keys (xdotool) and takes screenshots (GDK).
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace vemra::test {

namespace fs = std::filesystem;

bool display_available();

// Standard output of a shell command, trailing newline removed.
std::string run_output(const std::string& command);

struct WindowGeometry {
  int width = 0, height = 0;
};

// Visible top-level windows whose title is exactly `title`.
std::vector<std::string> find_windows(const std::string& title);
// Waits (20 s at most) until exactly `count` windows carry the title; their ids, or empty.
std::vector<std::string> wait_for_windows(const std::string& title, size_t count = 1);
WindowGeometry geometry(const std::string& window);
// Focuses the window and types the keys (xdotool key syntax: "ctrl+q", "Escape").
void send_keys(const std::string& window, const std::string& keys);
void type_text(const std::string& window, const std::string& text);

// The window's pixels now (owned by the caller), or null.
GdkPixbuf* capture(const std::string& window);
// How many different colours a region holds: a blank or half-drawn page has very few.
size_t distinct_colours(GdkPixbuf* image, int x, int y, int width, int height);
void save_png(GdkPixbuf* image, const fs::path& path);

class DesktopPlayer {
 public:
  // `home` holds HOME and the XDG folders; reuse it to start again with the same data.
  DesktopPlayer(const fs::path& home, const std::vector<std::string>& args = {},
                const std::map<std::string, std::string>& env = {}, const fs::path& executable = {});
  ~DesktopPlayer();
  DesktopPlayer(const DesktopPlayer&) = delete;
  DesktopPlayer& operator=(const DesktopPlayer&) = delete;

  // The IPC address from the address file; false when the program did not get that far.
  bool wait_for_address();
  uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }

  // Exit status once the program ends (20 s at most), else nothing.
  std::optional<int> wait_exit(std::chrono::seconds limit = std::chrono::seconds(20));
  std::string stderr_text();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  fs::path address_file_;
  fs::path stderr_file_;
  uint16_t port_ = 0;
  std::string token_;
};

}  // namespace vemra::test
