#include "shell/gtk_file_drop.hpp"

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

namespace novra::shell {
namespace {

constexpr const char* kStateKey = "novra-file-drop";

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

struct DropState {
  std::function<void(std::string)> deliver;
  bool inside = false;        // an outside file drag is over the view
  bool leave_pending = false; // GTK sends "drag-leave" before "drag-drop"
  bool drop_pending = false;  // the dropped files have been asked for
  DropPoint at;
};

// A drag of files from another program; a drag that started in one of our
// own widgets has a source widget.
bool outside_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
  }
  return false;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  if (!outside_file_drag(context)) return FALSE;
  g_signal_stop_emission_by_name(widget, "drag-motion");
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  s->at = {x, y};
  s->leave_pending = false;
  if (!s->inside) {
    s->inside = true;
    s->deliver(drag_drop_payload("enter", {}, s->at));
  }
  s->deliver(drag_drop_payload("over", {}, s->at));
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  if (!s->inside || !outside_file_drag(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // A drop follows the leave in the same turn; only a leave without one is told.
  s->leave_pending = true;
  // The idle holds the widget, so the state it reads outlives it.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer w) -> gboolean {
        auto* st = static_cast<DropState*>(g_object_get_data(G_OBJECT(w), kStateKey));
        if (st && st->leave_pending) {
          st->leave_pending = false;
          st->inside = false;
          st->deliver(drag_drop_payload("leave", {}, std::nullopt));
        }
        return G_SOURCE_REMOVE;
      },
      g_object_ref(widget), g_object_unref);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  if (!outside_file_drag(context)) return FALSE;
  g_signal_stop_emission_by_name(widget, "drag-drop");
  s->leave_pending = false;
  s->drop_pending = true;
  s->at = {x, y};
  gtk_drag_get_data(widget, context, uri_list(), time);
  return TRUE;
}

void on_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                 guint time, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  if (!s->drop_pending) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  s->drop_pending = false;
  s->inside = false;
  std::vector<std::string> uris;
  if (gchar** list = gtk_selection_data_get_uris(selection)) {
    for (gchar** u = list; *u; ++u) uris.emplace_back(*u);
    g_strfreev(list);
  }
  std::vector<std::string> paths = dropped_paths(uris);
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  s->deliver(drag_drop_payload("drop", paths, s->at));
}

}  // namespace

std::string drag_drop_payload(std::string_view type, const std::vector<std::string>& paths,
                              std::optional<DropPoint> position) {
  nlohmann::json p = {{"type", type}};
  if (type == "drop") p["paths"] = paths;
  if (position) p["position"] = {{"x", position->x}, {"y", position->y}};
  return p.dump();
}

std::vector<std::string> dropped_paths(const std::vector<std::string>& uris) {
  std::vector<std::string> out;
  for (const auto& uri : uris) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    // A file named on another machine is not one this program can open.
    if (path && (!host || std::string_view(host) == "localhost")) out.emplace_back(path);
    g_free(host);
    g_free(path);
  }
  return out;
}

void accept_file_drops(GtkWidget* view, std::function<void(std::string)> deliver) {
  auto* state = new DropState{std::move(deliver)};
  g_object_set_data_full(G_OBJECT(view), kStateKey, state,
                         [](gpointer p) { delete static_cast<DropState*>(p); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_received), state);
}

}  // namespace novra::shell
