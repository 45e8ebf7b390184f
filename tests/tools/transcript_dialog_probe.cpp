// The file transcription's page commands over the desktop window host's
// real file dialogs, for the tests: a transcript saved as a text file and a
// recording picked to transcribe, each through GTK's own dialog. The
// history and the recordings live below $HOME. Reports on stdout:
//   "READY" once the host runs,
//   "LOG {line}" for each log line,
//   "RESULT ok {json}" or "RESULT err {text}" when a command ends,
//   "DIALOG {title}" or "DIALOG none" when asked,
//   "FACTS {json}" for "facts": the open dialog's title, the name in its
//   name field, and each filter's name with the names (of those asked
//   about) that it lets through,
//   "FOLDER yes|no", "LOCATED yes|no", "SHOT yes|no" for the commands below
//   ("FOLDER yes" once the dialog shows the folder).
// Commands on stdin: "invoke {command} {json arguments}" (as a page of the
// dashboard calls it), "dialog", "facts {name}..." (names without blanks),
// "folder {path}" (the dialog shows that folder, as a user who went there),
// "locate {path}" (as typing a path into the dialog does), "shot {path}"
// (a PNG of the dialog with its frame, from the screen), "quit".
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "bridge/command_dispatch.h"
#include "call/recording_commands.h"
#include "cloud/file_transcription.h"
#include "config/settings.h"
#include "history/history_service.h"
#include "port/linux/gtk_window_host.h"
#include "runtime/clock.h"
#include "runtime/task_pool.h"
#include "support/gtk_file_chooser_look.h"
#include "support/probe_input.h"
#include "support/probe_start.h"

using tv::port::GtkWindowHost;
using tv::test::say;
using tv::testing::locate_in_dialog;
using tv::testing::open_file_dialog;

namespace {

GtkWindowHost* g_host = nullptr;

std::string text_of(const char* s) { return s ? s : ""; }

// The open dialog's title, proposed name and filters, each with the names
// of `names` its patterns let through.
nlohmann::json dialog_facts(GtkWindow* d, const std::vector<std::string>& names) {
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
  nlohmann::json facts = {{"title", text_of(gtk_window_get_title(d))}, {"name", ""}};
  if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gchar* name = gtk_file_chooser_get_current_name(chooser);
    facts["name"] = text_of(name);
    g_free(name);
  }
  nlohmann::json filters = nlohmann::json::array();
  GSList* list = gtk_file_chooser_list_filters(chooser);
  for (GSList* l = list; l; l = l->next) {
    GtkFileFilter* filter = GTK_FILE_FILTER(l->data);
    nlohmann::json takes = nlohmann::json::array();
    for (const auto& n : names) {
      GtkFileFilterInfo info{};
      info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
      info.display_name = n.c_str();
      if (gtk_file_filter_filter(filter, &info)) takes.push_back(n);
    }
    filters.push_back({{"name", text_of(gtk_file_filter_get_name(filter))}, {"takes", takes}});
  }
  g_slist_free(list);
  facts["filters"] = filters;
  return facts;
}

// The dialog as the screen shows it, with the window manager's frame.
bool save_shot(GtkWindow* d, const std::string& path) {
  // A folder just shown is drawn a moment later: the picture waits a
  // second for it (the checks never wait on the picture).
  GMainLoop* settle = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(
      1000,
      +[](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      settle);
  g_main_loop_run(settle);
  g_main_loop_unref(settle);
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(d));
  if (!w) return false;
  GdkRectangle r{};
  gdk_window_get_frame_extents(w, &r);
  GdkPixbuf* shot =
      gdk_pixbuf_get_from_window(gdk_get_default_root_window(), r.x, r.y, r.width, r.height);
  if (!shot) return false;
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(shot, path.c_str(), "png", &error, nullptr);
  if (error) g_error_free(error);
  g_object_unref(shot);
  return saved;
}

}  // namespace

int main() {
  const auto host = tv::test::start_window_host(g_host);
  if (!host) return 1;
  const char* home_env = std::getenv("HOME");
  if (!home_env) return 1;
  const std::filesystem::path home = home_env;
  std::filesystem::create_directories(home / "history");
  std::filesystem::create_directories(home / "recordings");
  tv::TaskPool pool("probe-task", 2);

  tv::cloud::FileTranscriptionParts parts;
  parts.load_token = [] {
    return tv::Result<std::optional<tv::SecretText>>(std::optional<tv::SecretText>{});
  };
  parts.load_settings = [] { return tv::default_settings(); };
  parts.log = [](std::string_view line) { say("LOG " + std::string(line)); };
  parts.clock = &tv::real_clock();
  tv::cloud::FileTranscriptionSubsystem commands(
      std::make_shared<tv::cloud::FileTranscriptions>(std::move(parts)),
      std::make_shared<tv::HistoryService>(home / "history"),
      std::make_shared<tv::call::RecordingCommands>(home / "recordings", nullptr), nullptr,
      []() -> tv::port::FileDialogs* { return g_host; }, host->main_runner());
  tv::bridge::CommandRegistry registry;
  commands.register_commands(registry);
  tv::bridge::CommandDispatcher dispatcher(
      {&registry, &pool, nullptr, nullptr, host->main_runner().get()});

  tv::testing::read_probe_lines(
      [&](const std::string& line) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        const std::string rest = line.size() > verb.size() ? line.substr(verb.size() + 1) : "";
        GtkWindow* d = verb == "invoke" || verb == "quit" ? nullptr : open_file_dialog();
        if (verb == "invoke") {
          const auto space = rest.find(' ');
          tv::port::InvokeRequest request{
              rest.substr(0, space), space == std::string::npos ? "{}" : rest.substr(space + 1),
              "dashboard"};
          const bool known =
              dispatcher.dispatch(std::move(request), [](tv::Result<std::string> answer) {
                say(answer ? "RESULT ok " + *answer : "RESULT err " + answer.error());
              });
          if (!known) say("RESULT err unknown command");
        } else if (verb == "dialog") {
          say("DIALOG " + (d ? text_of(gtk_window_get_title(d)) : std::string("none")));
        } else if (verb == "facts") {
          std::vector<std::string> names;
          for (std::string n; words >> n;) names.push_back(n);
          say("FACTS " + (d ? dialog_facts(d, names).dump() : std::string("null")));
        } else if (verb == "folder") {
          // Answered once the dialog has gone there (it loads the folder
          // after the call returns).
          if (d) {
            auto* wanted = new std::string(rest);
            g_signal_connect_data(
                d, "current-folder-changed", G_CALLBACK(+[](GtkFileChooser* c, gpointer data) {
                  gchar* now = gtk_file_chooser_get_current_folder(c);
                  const bool there = now && *static_cast<std::string*>(data) == now;
                  g_free(now);
                  if (!there) return;
                  say("FOLDER yes");
                  g_signal_handlers_disconnect_matched(c, G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                                       nullptr, data);
                }),
                wanted, +[](gpointer data, GClosure*) { delete static_cast<std::string*>(data); },
                GConnectFlags{});
          }
          if (!d || !gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), rest.c_str()))
            say("FOLDER no");
        } else if (verb == "locate") {
          say(locate_in_dialog(d, rest) ? "LOCATED yes" : "LOCATED no");
        } else if (verb == "shot") {
          say(std::string("SHOT ") + (d && save_shot(d, rest) ? "yes" : "no"));
        } else if (verb == "quit") {
          return false;
        }
        return true;
      },
      [&] {
        commands.stop();
        g_host->exit(0);
      });
  tv::testing::say_ready_when_running();
  const int code = g_host->run();
  pool.shutdown();
  return code;
}
