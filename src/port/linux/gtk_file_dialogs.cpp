// The desktop host's open and save dialogs: GtkFileChooserNative, which is
// the portal's dialog where a portal serves and GTK's own elsewhere.
#include <cstring>

#include "port/linux/gtk_host_impl.h"
#include "runtime/main_thread.h"

namespace tv::port {

namespace {

// A place the dialog gave as an address: a local path only for the file
// scheme on this computer (no host, or "localhost").
FileDialogOutcome outcome_of_uri(const char* uri) {
  GError* error = nullptr;
  gchar* host = nullptr;
  gchar* name = g_filename_from_uri(uri, &host, &error);
  if (!name) {
    FileDialogOutcome o = FileDialogOutcome::not_local(error ? error->message : "not a file");
    if (error) g_error_free(error);
    return o;
  }
  const bool here = !host || !*host || std::strcmp(host, "localhost") == 0;
  FileDialogOutcome o = here ? FileDialogOutcome::chosen(std::filesystem::path(name))
                             : FileDialogOutcome::not_local(std::string("the file is on ") + host +
                                                            ", not on this computer");
  // The outcome holds its own copies by now; host may be null here, which g_free accepts.
  g_free(name);
  g_free(host);
  return o;
}

// Ends what run_chooser began: it takes over the heap-held callback and the dialog's reference, so
// it must run only once per dialog. Any response but accept, such as closing the dialog, reports
// cancelled.
void on_chooser_response(GtkNativeDialog* d, gint response, gpointer data) {
  std::unique_ptr<FileDialogDone> done(static_cast<FileDialogDone*>(data));
  FileDialogOutcome outcome = FileDialogOutcome::cancelled();
  if (response == GTK_RESPONSE_ACCEPT) {
    // Null when the choice has no local path; the address is then asked for, so that the caller
    // can be told why.
    if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
      outcome = FileDialogOutcome::chosen(std::filesystem::path(f));
      g_free(f);
    } else if (gchar* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(d))) {
      outcome = outcome_of_uri(uri);
      g_free(uri);
    } else {
      outcome = FileDialogOutcome::not_local("the dialog named no file");
    }
  }
  // Drops the reference run_chooser got on creation, so d is not to be used below; outcome no
  // longer depends on it.
  g_object_unref(d);
  (*done)(std::move(outcome));
}

// Returns as soon as the dialog is shown; done is called later from on_chooser_response, on the
// main loop.
void run_chooser(GtkWindowHost::Impl& impl, GtkFileChooserAction action, const FileDialogSpec& spec,
                 FileDialogDone done) {
  GtkWindow* parent = nullptr;
  if (!spec.parent.empty()) {
    // An unknown label is no error: the dialog then opens without a parent.
    if (auto* w = impl.find(spec.parent); w && w->window) parent = GTK_WINDOW(w->window);
  }
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      spec.title.c_str(), parent, action,
      action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Open", "_Cancel");
  // GTK's patterns tell letter cases apart; each extension gets one
  // pattern that takes both.
  for (const auto& f : spec.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      gtk_file_filter_add_pattern(filter, either_case_pattern(ext).c_str());
    }
    // The chooser takes over the new filter's floating reference, so there is nothing to unref.
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  }
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    if (!spec.suggested_name.empty()) {
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), spec.suggested_name.c_str());
    }
  }
  // A signal carries only a raw pointer, so the callback moves to the heap until the response
  // handler frees it.
  auto* cb = new FileDialogDone(std::move(done));
  g_signal_connect(chooser, "response", G_CALLBACK(&on_chooser_response), cb);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void GtkWindowHost::pick_file(const FileDialogSpec& spec, FileDialogDone done) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  run_chooser(*impl_, GTK_FILE_CHOOSER_ACTION_OPEN, spec, std::move(done));
}

void GtkWindowHost::save_file(const FileDialogSpec& spec, FileDialogDone done) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  run_chooser(*impl_, GTK_FILE_CHOOSER_ACTION_SAVE, spec, std::move(done));
}

}  // namespace tv::port
