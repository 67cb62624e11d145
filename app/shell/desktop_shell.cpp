#include "app/shell/desktop_shell.h"

#include <filesystem>
#include <utility>

#include "app/shell/app_info.h"
#include "app/shell/app_menu.h"
#include "app/shell/file_drop.h"
#include "app/shell/manual.h"

namespace vemra::app {
namespace {

constexpr int kMainWidth = 1500, kMainHeight = 940, kMainMinWidth = 1100, kMainMinHeight = 700;

struct PageWindowKind {
  const char* label;
  const char* title;
  const char* route;
  int width, height;
};
constexpr PageWindowKind kPageWindows[] = {
    {"visualizer", "VEMRA — Object Visualizer", "#/visualizer", 920, 720},
    {"pdf-report", "VEMRA — Mix Review Report", "#/report", 900, 1100},
};

const PageWindowKind* page_window_kind(const std::string& label) {
  for (const auto& kind : kPageWindows)
    if (label == kind.label) return &kind;
  return nullptr;
}

bool is_web_url(const char* uri) {
  if (!uri) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  bool web = (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) && host && *host;
  g_uri_unref(parsed);
  return web;
}

bool is_own_page(const char* uri) {
  return uri && (g_str_has_prefix(uri, "vemra://app/") || g_str_has_prefix(uri, "file://") ||
                 g_str_equal(uri, "about:blank"));
}

// Our pages navigate only among themselves; a link to the web opens in the desktop's browser and
// anything else is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri)) return FALSE;
  if (is_web_url(uri) && webkit_navigation_action_is_user_gesture(action))
    g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void guard_navigation(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

// Drops the reference taken at creation, once, whichever of cancel or finish comes first.
void release_print_operation(WebKitPrintOperation* op) {
  if (g_object_get_data(G_OBJECT(op), "vemra-released")) return;
  g_object_set_data(G_OBJECT(op), "vemra-released", GINT_TO_POINTER(1));
  g_object_unref(op);
}

void set_min_size(GtkWindow* window, int width, int height) {
  GdkGeometry hints{};
  hints.min_width = width;
  hints.min_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

}  // namespace

DesktopShell::DesktopShell(WebContext& web, PageAddress address, EventHub& hub, QuitHandshake& quit)
    : web_(web), address_(std::move(address)), hub_(hub), quit_(quit) {
  gtk_window_set_default_icon_name(kAppIconName);
  std::filesystem::path icon = manual_dir().parent_path() / "icons" / "vemra-zivada-vud.svg";
  if (std::filesystem::exists(icon)) gtk_window_set_default_icon_from_file(icon.c_str(), nullptr);
}

DesktopShell::~DesktopShell() {
  for (auto& [label, window] : windows_) g_signal_handlers_disconnect_by_data(window, this);
}

std::string DesktopShell::page_url(const std::string& route) const {
  // The token rides in the fragment: it never reaches a request line or a log.
  std::string base = std::string(kAppOrigin) + "/";
  if (route.empty()) return base + "#token=" + address_.token;
  return base + route + "?token=" + address_.token;
}

GtkWidget* DesktopShell::new_window(const std::string& label, const std::string& title, int width, int height,
                                    int min_width, int min_height) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, label.c_str());
  gtk_window_set_role(GTK_WINDOW(window), label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  set_min_size(GTK_WINDOW(window), min_width, min_height);
  windows_[label] = window;
  g_object_set_data_full(G_OBJECT(window), "vemra-label", g_strdup(label.c_str()), g_free);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                     auto* shell = static_cast<DesktopShell*>(self);
                     std::string gone = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "vemra-label"));
                     shell->windows_.erase(gone);
                     shell->views_.erase(gone);
                   }),
                   this);
  return window;
}

WebKitWebView* DesktopShell::new_page_view(GtkWidget* window) {
  auto* view = WEBKIT_WEB_VIEW(web_.new_page_view(address_.ipc_origin));
  guard_navigation(view);
  // window.open from the page never makes a window of its own: the page asks for window_open.
  g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  views_[gtk_widget_get_name(window)] = view;
  return view;
}

void DesktopShell::show_main_window() {
  GtkWidget* window = new_window("main", kProductName, kMainWidth, kMainHeight, kMainMinWidth, kMainMinHeight);
  WebKitWebView* view = new_page_view(window);
  forward_file_drops(GTK_WIDGET(view), [this](const std::string& event, const nlohmann::ordered_json& payload) {
    hub_.emit(event, payload);
  });
  MenuActions actions{
      [this](const std::string& id) { hub_.emit("menu:" + id, nullptr); },
      [this] { quit_.request(); },
      [this] { quit_.request(); },  // the main window is the program
      [this] { show_about(); },
  };
  GtkWidget* menu = build_app_menu(GTK_WINDOW(window), view, std::move(actions));
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), menu, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<DesktopShell*>(self)->quit_.request();
                     return TRUE;  // the window stays until the pages are ready
                   }),
                   this);
  webkit_web_view_load_uri(view, page_url("").c_str());
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

GtkWindow* DesktopShell::main_window() const { return window("main"); }

GtkWindow* DesktopShell::window(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : GTK_WINDOW(it->second);
}

void DesktopShell::open_page_window(const std::string& label) {
  const PageWindowKind* kind = page_window_kind(label);
  if (!kind) throw CommandError("unknown window \"" + label + "\"");
  if (GtkWindow* open = window(label)) {
    if (label == "visualizer" && gtk_widget_get_visible(GTK_WIDGET(open))) {
      gtk_widget_destroy(GTK_WIDGET(open));
      return;
    }
    gtk_window_present(open);
    return;
  }
  GtkWidget* window = new_window(label, kind->title, kind->width, kind->height, 480, 400);
  WebKitWebView* view = new_page_view(window);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, page_url(kind->route).c_str());
  gtk_widget_show_all(window);
}

void DesktopShell::close_page_window(const std::string& label) {
  if (!page_window_kind(label)) throw CommandError("unknown window \"" + label + "\"");
  if (GtkWindow* open = window(label)) gtk_widget_destroy(GTK_WIDGET(open));
}

void DesktopShell::set_main_size(const std::string& preset) {
  int width = 0, height = 0;
  if (preset == "default") {
    width = kMainWidth;
    height = kMainHeight;
  } else if (preset == "large") {
    width = 1800;
    height = 1080;
  } else {
    throw CommandError("unknown window size preset \"" + preset + "\"");
  }
  GtkWindow* main = main_window();
  if (!main) return;
  gtk_window_unmaximize(main);
  gtk_window_resize(main, width, height);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(main));
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk) : nullptr;
  if (!monitor) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  gtk_window_move(main, area.x + std::max(0, (area.width - width) / 2), area.y + std::max(0, (area.height - height) / 2));
}

void DesktopShell::print(std::function<void(std::optional<std::string>)> done) {
  auto it = views_.find("pdf-report");
  if (it == views_.end()) it = views_.find("main");
  if (it == views_.end()) return done(std::string("no window to print"));
  WebKitWebView* view = it->second;
  GtkWindow* parent = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  WebKitPrintOperation* operation = webkit_print_operation_new(view);
  using Done = std::function<void(std::optional<std::string>)>;
  auto* callback = new Done(std::move(done));
  g_object_set_data_full(G_OBJECT(operation), "vemra-done", callback, [](gpointer d) { delete static_cast<Done*>(d); });
  g_signal_connect(operation, "failed", G_CALLBACK(+[](WebKitPrintOperation* op, GError* error, gpointer) {
                     auto* d = static_cast<Done*>(g_object_get_data(G_OBJECT(op), "vemra-done"));
                     if (*d) std::exchange(*d, nullptr)(std::string(error ? error->message : "printing failed"));
                   }),
                   nullptr);
  g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* op, gpointer) {
                     auto* d = static_cast<Done*>(g_object_get_data(G_OBJECT(op), "vemra-done"));
                     if (*d) std::exchange(*d, nullptr)(std::nullopt);
                     release_print_operation(op);
                   }),
                   nullptr);
  // The print dialog runs its own loop: start it after this request's handler has returned.
  struct Start {
    WebKitPrintOperation* op;
    GtkWindow* parent;
  };
  g_idle_add([](gpointer data) -> gboolean {
    auto* s = static_cast<Start*>(data);
    g_object_ref(s->op);  // the operation may finish inside the dialog's loop
    WebKitPrintOperationResponse response = webkit_print_operation_run_dialog(s->op, s->parent);
    if (response == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
      auto* d = static_cast<Done*>(g_object_get_data(G_OBJECT(s->op), "vemra-done"));
      if (*d) std::exchange(*d, nullptr)(std::nullopt);
      release_print_operation(s->op);
    }
    g_object_unref(s->op);
    delete s;
    return G_SOURCE_REMOVE;
  }, new Start{operation, parent});
}

void DesktopShell::open_manual(const std::string& lang) {
  if (GtkWindow* open = window("manual")) {
    gtk_window_present(open);
    return;
  }
  ManualText manual = read_manual(manual_dir(), lang);
  if (!manual.ok) throw CommandError(manual.error);
  if (!std::filesystem::is_regular_file(manual.viewer))
    throw CommandError("failed to read " + manual.viewer.string() + ": No such file or directory");
  gchar* viewer_url = g_filename_to_uri(manual.viewer.c_str(), nullptr, nullptr);
  if (!viewer_url) throw CommandError("bad viewer path");
  std::string url = viewer_url;
  g_free(viewer_url);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script_text = manual_render_script(manual.base64, manual.lang);
  WebKitUserScript* script = webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_.get(), "user-content-manager",
                                            content, nullptr));
  g_object_unref(content);
  guard_navigation(view);

  GtkWidget* window = new_window("manual", kManualTitle, 820, 720, 480, 400);
  views_["manual"] = view;
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, url.c_str());
  gtk_widget_show_all(window);
}

void DesktopShell::open_url(const std::string& url) {
  if (!is_web_url(url.c_str())) throw CommandError("only http and https links can be opened");
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string why = error ? error->message : "no browser";
    if (error) g_error_free(error);
    throw CommandError("could not open " + url + ": " + why);
  }
}

void DesktopShell::show_about() {
  gtk_show_about_dialog(main_window(), "program-name", kProductName, "version", kVersion, "logo-icon-name",
                        kAppIconName, "title", (std::string("About ") + kProductName).c_str(), nullptr);
}

}  // namespace vemra::app
