// The menu bar of the main window, laid out as Linux programs do (Preferences under Edit, Quit
// under File, About under Help). Its own items only report their id; what they mean is the page's.
#pragma once
#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace vemra::app {

struct MenuActions {
  std::function<void(const std::string& id)> emit;  // "open", "closefile", "settings", "help", "manual", "undo", "redo"
  std::function<void()> quit;
  std::function<void()> close_window;
  std::function<void()> about;
};

// Builds the bar and puts its shortcuts on `window`; edit commands act on `view`.
GtkWidget* build_app_menu(GtkWindow* window, WebKitWebView* view, MenuActions actions);

}  // namespace vemra::app
