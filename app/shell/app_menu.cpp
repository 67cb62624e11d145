#include "app/shell/app_menu.h"

#include <memory>

namespace vemra::app {
namespace {

struct Menu {
  GtkWindow* window;
  WebKitWebView* view;
  MenuActions actions;
  GtkAccelGroup* accels;
};

using Activate = std::function<void()>;

GtkWidget* add_item(Menu& menu, GtkWidget* submenu, const char* label, Activate activate, guint key = 0,
                    GdkModifierType mods = GdkModifierType(0)) {
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
  if (key) gtk_widget_add_accelerator(item, "activate", menu.accels, key, mods, GTK_ACCEL_VISIBLE);
  auto* callback = new Activate(std::move(activate));
  g_signal_connect_data(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer d) { (*static_cast<Activate*>(d))(); }),
                        callback, [](gpointer d, GClosure*) { delete static_cast<Activate*>(d); }, GConnectFlags(0));
  gtk_menu_shell_append(GTK_MENU_SHELL(submenu), item);
  return item;
}

void add_separator(GtkWidget* submenu) { gtk_menu_shell_append(GTK_MENU_SHELL(submenu), gtk_separator_menu_item_new()); }

GtkWidget* add_submenu(GtkWidget* bar, const char* title) {
  GtkWidget* top = gtk_menu_item_new_with_mnemonic(title);
  GtkWidget* submenu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), submenu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  return submenu;
}

}  // namespace

GtkWidget* build_app_menu(GtkWindow* window, WebKitWebView* view, MenuActions actions) {
  auto menu = std::make_shared<Menu>(Menu{window, view, std::move(actions), gtk_accel_group_new()});
  gtk_window_add_accel_group(window, menu->accels);
  g_object_unref(menu->accels);  // the window keeps it
  Menu& m = *menu;
  auto emit = [menu](const char* id) { return [menu, id] { menu->actions.emit(id); }; };
  auto edit = [menu](const char* command) {
    return [menu, command] { webkit_web_view_execute_editing_command(menu->view, command); };
  };
  const auto ctrl = GDK_CONTROL_MASK;
  const auto shift_ctrl = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);

  GtkWidget* bar = gtk_menu_bar_new();

  GtkWidget* file = add_submenu(bar, "_File");
  add_item(m, file, "_Open…", emit("open"), GDK_KEY_o, ctrl);
  add_item(m, file, "Close _File", emit("closefile"), GDK_KEY_w, shift_ctrl);
  add_separator(file);
  add_item(m, file, "_Close Window", [menu] { menu->actions.close_window(); }, GDK_KEY_w, ctrl);
  add_item(m, file, "_Quit", [menu] { menu->actions.quit(); }, GDK_KEY_q, ctrl);

  // Undo and Redo are the page's (notes history), so their shortcuts reach it before WebKit's own.
  GtkWidget* edit_menu = add_submenu(bar, "_Edit");
  add_item(m, edit_menu, "_Undo", emit("undo"), GDK_KEY_z, ctrl);
  add_item(m, edit_menu, "_Redo", emit("redo"), GDK_KEY_z, shift_ctrl);
  add_separator(edit_menu);
  add_item(m, edit_menu, "Cu_t", edit(WEBKIT_EDITING_COMMAND_CUT), GDK_KEY_x, ctrl);
  add_item(m, edit_menu, "_Copy", edit(WEBKIT_EDITING_COMMAND_COPY), GDK_KEY_c, ctrl);
  add_item(m, edit_menu, "_Paste", edit(WEBKIT_EDITING_COMMAND_PASTE), GDK_KEY_v, ctrl);
  add_item(m, edit_menu, "Select _All", edit(WEBKIT_EDITING_COMMAND_SELECT_ALL), GDK_KEY_a, ctrl);
  add_separator(edit_menu);
  add_item(m, edit_menu, "_Settings…", emit("settings"), GDK_KEY_comma, ctrl);

  GtkWidget* view_menu = add_submenu(bar, "_View");
  add_item(m, view_menu, "_Fullscreen", [window] {
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window));
    bool full = w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_FULLSCREEN);
    if (full) gtk_window_unfullscreen(window);
    else gtk_window_fullscreen(window);
  }, GDK_KEY_F11);

  GtkWidget* window_menu = add_submenu(bar, "_Window");
  add_item(m, window_menu, "Mi_nimize", [window] { gtk_window_iconify(window); }, GDK_KEY_m, ctrl);
  add_item(m, window_menu, "_Maximize", [window] {
    if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
    else gtk_window_maximize(window);
  });

  GtkWidget* help = add_submenu(bar, "_Help");
  add_item(m, help, "VEMRA Zivada Vud _Help", emit("help"));
  add_item(m, help, "VEMRA Zivada Vud _Manual", emit("manual"));
  add_separator(help);
  add_item(m, help, "_About VEMRA Zivada Vud", [menu] { menu->actions.about(); });
  return bar;
}

}  // namespace vemra::app
