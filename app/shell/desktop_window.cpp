#include "app/shell/desktop_window.h"

#include <cstdlib>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace vemra::app {
namespace {

constexpr const char* kTitle = "VEMRA Zivada Vud";
constexpr int kWidth = 1500, kHeight = 940, kMinWidth = 1100, kMinHeight = 700;

struct WindowState {
  std::string origin;
  GtkWindow* window;
};

bool is_external(const std::string& origin, const char* uri) {
  if (!uri) return false;
  std::string u = uri;
  if (u == origin || u.rfind(origin + "/", 0) == 0) return false;
  return u.rfind("http://", 0) == 0 || u.rfind("https://", 0) == 0 || u.rfind("mailto:", 0) == 0;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!is_external(state->origin, uri)) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  gtk_show_uri_on_window(state->window, uri, GDK_CURRENT_TIME, nullptr);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

bool open_display(int* argc, char*** argv) {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland)) return false;
  return gtk_init_check(argc, argv);
}

void show_main_window(const std::string& page_url, const std::string& origin, GMainLoop* loop) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, "main");
  gtk_window_set_title(GTK_WINDOW(window), kTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);

  GtkWidget* view = webkit_web_view_new();
  auto* state = new WindowState{origin, GTK_WINDOW(window)};
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), state,
                        [](gpointer d, GClosure*) { delete static_cast<WindowState*>(d); }, GConnectFlags(0));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), loop);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page_url.c_str());
  gtk_widget_show_all(window);
}

}  // namespace vemra::app
