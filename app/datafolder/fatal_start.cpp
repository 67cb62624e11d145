#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include <gtk/gtk.h>

#include "app/datafolder/app_paths.h"
#include "app/datafolder/file_io.h"
#include "app/datafolder/startup.h"

namespace vemra::app {
namespace {

constexpr const char* kDialogTitle = "VEMRA Zivada Vud failed to start / VEMRA Zivada Vud 無法啟動";

bool has_display() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

// A modal message with one OK button; false when GTK cannot reach the display.
bool show_dialog(const std::string& message) {
  if (!gtk_init_check(nullptr, nullptr)) return false;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                             message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), kDialogTitle);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return true;
}

}  // namespace

void append_startup_log(const std::filesystem::path& log_dir, const std::string& message) {
  std::error_code ec;
  std::filesystem::create_directories(log_dir, ec);  // 0777 before the umask
  const std::filesystem::path log = log_dir / "startup-error.log";
  UniqueFd fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (!fd) return;
  // One write keeps the block whole even if two starts fail at once.
  const std::string block = "[CRASH1 startup error]\n" + message + "\n\n";
  ssize_t written = ::write(fd.get(), block.data(), block.size());
  (void)written;
}

void fatal_startup_error(const std::string& message) {
  if (auto dir = startup_log_dir()) append_startup_log(*dir, message);
  if (!has_display() || !show_dialog(message)) {
    std::fprintf(stderr, "%s\n\n%s\n", kDialogTitle, message.c_str());
    std::fflush(stderr);
  }
  std::fflush(stdout);
  _exit(1);
}

}  // namespace vemra::app
