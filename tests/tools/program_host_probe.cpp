// Runs the program's assembly on the real window host for the tests and
// prints, one line each: what setup sees of the declared windows and of
// the notifications, "SET UP", then every exit step as it runs and how the
// run ended ("exit N", or "restarted" for a restart).
//
// Arguments: the single-instance folder, then "wait" (ended by the session)
// or "restart" (restarts through the window host once set up).
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/app_handle.h"
#include "app/program.h"
#include "app/window_app_host.h"
#include "platform/notifications.h"
#include "port/linux/gtk_window_host.h"
#include "shell/exit_hook.h"
#include "support/process_defaults.h"
#include "support/test_program.h"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  tv::test::install_process_defaults();
  if (argc < 3) return 2;
  const std::string mode = argv[2];
  using namespace tv::app;
  auto exit = std::make_shared<ExitPath>([] {
    say("restarted");
    _exit(0);
  });
  exit->set_steps(
      {[] { say("hook install_update_on_quit"); }, [] { say("hook clear_running_marker"); }});
  auto handle = std::make_shared<AppHandle>();

  // A program without folders: it keeps nothing.
  tv::testing::TestProgram program{tv::AppFolders()};
  program.main = tv::port::make_gtk_main_runner();
  ProgramParts parts;
  program.fill_run_parts(parts);
  parts.single_instance_dir = std::filesystem::path(argv[1]);
  parts.exit = exit;
  parts.handle = handle;
  parts.make_host = [exit, main = program.main] {
    WindowAppHostOptions options;
    options.exit = exit;
    options.main = main;
    return make_window_app_host(options);
  };
  parts.build_app_context = [] { return build_app_context(); };
  // The notifications the program would mark ready: setup alone does not.
  auto notifications = std::make_shared<tv::Notifications>(std::make_shared<tv::port::Ports>());
  parts.setup = [mode, handle, notifications] {
    tv::port::WindowHost* host = handle->window_host();
    if (!host) return say("no application handle");
    for (const char* label : {"float", "island", "preview"}) {
      const char* state = !host->has_window(label)  ? "missing"
                          : host->is_visible(label) ? "visible"
                                                    : "hidden";
      say(std::string("window ") + label + " " + state);
    }
    say(std::string("notifications ") +
        (notifications->application_ready() ? "ready" : "not ready"));
    say("SET UP");
    if (mode == "restart") host->restart();
  };
  const int code = run_program({"program_host_probe"}, std::move(parts));
  say("exit " + std::to_string(code));
  return code;
}
