// The desktop host's open and save dialogs (the portal's when one runs).
#include "port/linux/gtk_host_impl.h"
#include "runtime/main_thread.h"

namespace tv::port {

namespace {

void on_chooser_response(GtkNativeDialog* d, gint response, gpointer data) {
  std::unique_ptr<PathCallback> fn(static_cast<PathCallback*>(data));
  std::optional<std::filesystem::path> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
      path = std::filesystem::path(f);
      g_free(f);
    }
  }
  g_object_unref(d);
  (*fn)(path);
}

void run_chooser(GtkFileChooserAction action, const FileDialogSpec& spec, PathCallback done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      spec.title.c_str(), nullptr, action,
      action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Open", "_Cancel");
  for (const auto& f : spec.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  }
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    if (!spec.suggested_name.empty()) {
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), spec.suggested_name.c_str());
    }
  }
  auto* cb = new PathCallback(std::move(done));
  g_signal_connect(chooser, "response", G_CALLBACK(&on_chooser_response), cb);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void GtkWindowHost::pick_file(const FileDialogSpec& spec, PathCallback done) {
  TV_ASSERT_MAIN_THREAD();
  run_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, spec, std::move(done));
}

void GtkWindowHost::save_file(const FileDialogSpec& spec, PathCallback done) {
  TV_ASSERT_MAIN_THREAD();
  run_chooser(GTK_FILE_CHOOSER_ACTION_SAVE, spec, std::move(done));
}

}  // namespace tv::port
