// The desktop windows: "main" with the menu bar, the page's extra windows ("visualizer",
// "pdf-report") and the manual window, plus what the page asks of them (size, print, dialogs).
#pragma once
#include <map>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/ipc/command_registry.h"
#include "app/ipc/event_hub.h"
#include "app/shell/quit_handshake.h"
#include "app/shell/web_context.h"

namespace vemra::app {

struct PageAddress {
  std::string ipc_origin;  // http://127.0.0.1:PORT
  std::string token;
};

class DesktopShell {
 public:
  DesktopShell(WebContext& web, PageAddress address, EventHub& hub, QuitHandshake& quit);
  ~DesktopShell();
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  // Shows "main" with the menu bar; closing it asks the pages before the program ends.
  void show_main_window();

  GtkWindow* main_window() const;
  // The window "main", "visualizer", "pdf-report" or "manual", when open.
  GtkWindow* window(const std::string& label) const;

  // "visualizer" toggles (a visible one closes, a hidden one comes forward); "pdf-report" opens or
  // comes forward. Throws CommandError for any other label.
  void open_page_window(const std::string& label);
  void close_page_window(const std::string& label);
  // "default" 1500 × 940 or "large" 1800 × 1080, centred on its monitor.
  void set_main_size(const std::string& preset);
  // The report window when it is open, else the main window; `done` runs when the dialog closes
  // (with the error text when printing failed).
  void print(std::function<void(std::optional<std::string> error)> done);
  // Focuses an open manual window, else opens one; throws CommandError with the failure text.
  void open_manual(const std::string& lang);
  void open_url(const std::string& url);
  void show_about();
  QuitHandshake& quit() { return quit_; }

 private:
  GtkWidget* new_window(const std::string& label, const std::string& title, int width, int height, int min_width,
                        int min_height);
  WebKitWebView* new_page_view(GtkWidget* window);
  std::string page_url(const std::string& route) const;

  WebContext& web_;
  PageAddress address_;
  EventHub& hub_;
  QuitHandshake& quit_;
  std::map<std::string, GtkWidget*> windows_;
  std::map<std::string, WebKitWebView*> views_;
};

// The commands that need the desktop window. In browser mode they all answer
// "not available in browser mode".
void register_desktop_commands(CommandRegistry& registry, DesktopShell& shell);
void register_browser_mode_commands(CommandRegistry& registry);

}  // namespace vemra::app
