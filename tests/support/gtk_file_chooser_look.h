// What the probes of the real file dialog look at: GTK's own dialog on
// screen (GtkFileChooserNative shows one where no portal serves) and the
// chooser inside it. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace tv::testing {

// The file dialog on screen, if one is.
inline GtkWindow* open_file_dialog() {
  GtkWindow* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(w) && gtk_widget_get_mapped(w)) found = GTK_WINDOW(w);
  }
  g_list_free(tops);
  return found;
}

// The file chooser inside a dialog.
inline GtkWidget* find_chooser_widget(GtkWidget* w) {
  if (GTK_IS_FILE_CHOOSER_WIDGET(w)) return w;
  GtkWidget* found = nullptr;
  if (GTK_IS_CONTAINER(w)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* l = children; l && !found; l = l->next) {
      found = find_chooser_widget(GTK_WIDGET(l->data));
    }
    g_list_free(children);
  }
  return found;
}

// What typing `path` does in the open dialog `d`: its location field opens
// holding the path. Whether it did, with the keyboard in that field.
inline bool locate_in_dialog(GtkWindow* d, const std::string& path) {
  GtkWidget* chooser = d ? find_chooser_widget(GTK_WIDGET(d)) : nullptr;
  if (chooser) g_signal_emit_by_name(chooser, "location-popup", path.c_str());
  GtkWidget* focus = d ? gtk_window_get_focus(d) : nullptr;
  return focus && GTK_IS_ENTRY(focus) && gtk_window_is_active(d) &&
         path == gtk_entry_get_text(GTK_ENTRY(focus));
}

}  // namespace tv::testing
