// Picks call context documents through the desktop window host's real file
// dialog, for the tests. The documents go to the service at the address
// the test gives, with a fixed sign-in token. Reports on stdout:
//   "READY" once the host runs,
//   "EVENT {name} {payload}" for each page event,
//   "LOG {line}" for each log line,
//   "RESULT ok {json}" or "RESULT err {text}" when a pick ends,
//   "DIALOG {title}" or "DIALOG none" when asked,
//   "LOCATED yes" once a path was put in the open dialog's location field
//   with the keyboard in it, else "LOCATED no".
// Commands on stdin: "base {address}" (the service's API base), "pick
// {kind}" (mode "interview"), "dialog" (the title of the open file dialog),
// "locate {path}" (as typing a path into the dialog does), "quit".
#include <gtk/gtk.h>

#include <memory>
#include <mutex>
#include <string>

#include "assistant/context_documents.h"
#include "port/linux/gtk_window_host.h"
#include "runtime/secret_text.h"
#include "runtime/strict_json.h"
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
std::mutex g_base_mu;
std::string g_base;

}  // namespace

int main() {
  const auto host = tv::test::start_window_host(g_host);
  if (!host) return 1;
  tv::TaskPool pool("probe-task", 2);

  tv::assistant::ContextDocumentParts parts;
  parts.app.emit = [](const tv::port::EventMessage& m) {
    say("EVENT " + m.event() + " " + m.payload_json());
  };
  parts.app.log = [](std::string_view line) { say("LOG " + std::string(line)); };
  parts.service.token = [] {
    return tv::Result<tv::SecretText>(tv::SecretText(std::string("probe-token")));
  };
  parts.service.api_base = [] {
    std::lock_guard lock(g_base_mu);
    return g_base;
  };
  parts.dialogs = []() -> tv::port::FileDialogs* { return g_host; };
  parts.main = host->main_runner();
  auto documents = std::make_shared<tv::assistant::ContextDocuments>(std::move(parts));

  tv::testing::read_probe_lines(
      [&](const std::string& line) {
        if (line.rfind("base ", 0) == 0) {
          std::lock_guard lock(g_base_mu);
          g_base = line.substr(5);
          say("BASE set");
        } else if (line.rfind("pick ", 0) == 0) {
          pool.post([documents, kind = line.substr(5)] {
            auto answer = documents->pick_context_file("interview", kind);
            say(answer ? "RESULT ok " + tv::json::dump_compact(*answer)
                       : "RESULT err " + answer.error());
          });
        } else if (line == "dialog") {
          GtkWindow* d = open_file_dialog();
          const char* title = d ? gtk_window_get_title(d) : nullptr;
          say("DIALOG " + std::string(d ? (title ? title : "") : "none"));
        } else if (line.rfind("locate ", 0) == 0) {
          say(locate_in_dialog(open_file_dialog(), line.substr(7)) ? "LOCATED yes" : "LOCATED no");
        } else if (line == "quit") {
          return false;
        }
        return true;
      },
      [&] {
        documents->stop();
        g_host->exit(0);
      });
  tv::testing::say_ready_when_running();
  const int code = g_host->run();
  pool.shutdown();
  return code;
}
