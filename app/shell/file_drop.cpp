#include "app/shell/file_drop.h"

#include <utility>
#include <vector>

namespace vemra::app {
namespace {

enum class Waiting { Nothing, Enter, Drop };

struct DropState {
  DropEmit emit;
  GdkDragContext* drag = nullptr;  // the drag the paths belong to (not referenced: identity only)
  bool known = false;              // the drag's data has been looked at
  std::vector<std::string> paths;  // empty: not a file drag
  Waiting waiting = Waiting::Nothing;
  int x = 0, y = 0;
  guint pending_leave = 0;
};

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_uris(GdkDragContext* drag) {
  for (GList* t = gdk_drag_context_list_targets(drag); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
  return false;
}

nlohmann::ordered_json payload(const DropState& s) {
  return {{"paths", s.paths}, {"x", s.x}, {"y", s.y}};
}

void new_drag(DropState& s, GdkDragContext* drag) {
  if (s.drag == drag) return;
  s.drag = drag;
  s.known = false;
  s.paths.clear();
  s.waiting = Waiting::Nothing;
}

gboolean on_motion(GtkWidget* view, GdkDragContext* drag, gint x, gint y, guint time, gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (s.pending_leave) {  // a leave that a new motion contradicts
    g_source_remove(s.pending_leave);
    s.pending_leave = 0;
  }
  new_drag(s, drag);
  if (!offers_uris(drag)) return FALSE;
  s.x = x;
  s.y = y;
  if (!s.known) {
    if (s.waiting == Waiting::Nothing) {
      s.waiting = Waiting::Enter;
      gtk_drag_get_data(view, drag, uri_list(), time);
    }
    gdk_drag_status(drag, GDK_ACTION_COPY, time);
    return TRUE;
  }
  if (s.paths.empty()) return FALSE;
  s.emit("drop:over", payload(s));
  gdk_drag_status(drag, GDK_ACTION_COPY, time);
  return TRUE;
}

// GTK sends a leave just before a drop; only a leave that no drop follows reaches the page.
void on_leave(GtkWidget*, GdkDragContext* drag, guint, gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (s.drag != drag || s.paths.empty() || s.pending_leave) return;
  s.pending_leave = g_idle_add([](gpointer d) -> gboolean {
    auto& st = *static_cast<DropState*>(d);
    st.pending_leave = 0;
    st.emit("drop:leave", payload(st));
    st.drag = nullptr;
    return G_SOURCE_REMOVE;
  }, &s);
}

gboolean on_drop(GtkWidget* view, GdkDragContext* drag, gint x, gint y, guint time, gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (s.pending_leave) {
    g_source_remove(s.pending_leave);
    s.pending_leave = 0;
  }
  new_drag(s, drag);
  if (!offers_uris(drag) || (s.known && s.paths.empty())) return FALSE;
  s.x = x;
  s.y = y;
  s.waiting = Waiting::Drop;
  gtk_drag_get_data(view, drag, uri_list(), time);
  return TRUE;
}

void on_data(GtkWidget* view, GdkDragContext* drag, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (s.drag != drag || s.waiting == Waiting::Nothing) return;
  Waiting was = s.waiting;
  s.waiting = Waiting::Nothing;
  gchar** uris = gtk_selection_data_get_uris(selection);
  s.paths = local_paths(uris);
  g_strfreev(uris);
  s.known = true;
  g_signal_stop_emission_by_name(view, "drag-data-received");  // ours, not the page's
  if (was == Waiting::Enter) {
    if (!s.paths.empty()) s.emit("drop:enter", payload(s));
    return;
  }
  bool ok = !s.paths.empty();
  if (ok) s.emit("drop:drop", payload(s));
  gtk_drag_finish(drag, ok, FALSE, time);
  s.drag = nullptr;
}

}  // namespace

std::vector<std::string> local_paths(const char* const* uris) {
  std::vector<std::string> paths;
  if (!uris) return paths;
  for (const char* const* u = uris; *u; ++u) {
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (!path) return {};
    paths.emplace_back(path);
    g_free(path);
  }
  return paths;
}

void forward_file_drops(GtkWidget* view, DropEmit emit) {
  auto* state = new DropState;
  state->emit = std::move(emit);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
  g_object_set_data_full(G_OBJECT(view), "vemra-file-drops", state, [](gpointer d) {
    auto* s = static_cast<DropState*>(d);
    if (s->pending_leave) g_source_remove(s->pending_leave);
    delete s;
  });
}

}  // namespace vemra::app
