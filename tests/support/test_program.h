// The program's object graph as every test builds it: the parts run_app
// builds, made once here over a test's own folders and the desktop ports it
// chooses (a desktop without ports unless it gives some), so no test builds
// a real default of its own and no part is left for the program to fill in.
//
// services() gives make_program_subsystems its services; fill_run_parts()
// gives run_program its shared parts. The pool is declared first, so it is
// ended last; subsystems built over these parts must be let go first.
#pragma once

#include <filesystem>
#include <memory>

#include "account/sign_in.h"
#include "app/app_handle.h"
#include "app/program.h"
#include "app/program_subsystems.h"
#include "app/program_windows.h"
#include "config/app_folders.h"
#include "config/settings_store.h"
#include "history/history_service.h"
#include "platform/notifications.h"
#include "port/page_bridge.h"
#include "port/ports.h"
#include "runtime/clock.h"
#include "runtime/task_pool.h"
#include "shell/exit_hook.h"
#include "shell/startup_shell.h"
#include "update/telemetry.h"

namespace tv::testing {

class TestProgram {
 public:
  explicit TestProgram(AppFolders folders,
                       std::shared_ptr<port::Ports> ports = std::make_shared<port::Ports>(),
                       const Clock& clock = real_clock());
  TestProgram(const TestProgram&) = delete;
  TestProgram& operator=(const TestProgram&) = delete;

  // The start-up shell's parts over the shared ones (no background work);
  // a test may change them before build_startup().
  app::StartupShell::Parts startup_parts();
  // Builds the start-up shell once, over startup_parts() or `parts`.
  std::shared_ptr<app::StartupShell> build_startup();
  std::shared_ptr<app::StartupShell> build_startup(app::StartupShell::Parts parts);

  // Every service make_program_subsystems needs, over the shared parts; the
  // window host is none, and the key hook never comes.
  app::ProgramServices services();
  // The shared parts of run_program: the pool, the main runner, the exit
  // path, the handle and the page events.
  void fill_run_parts(app::ProgramParts& parts);

  TaskPool pool;
  // The main thread's runner every part is handed: inline unless a test
  // sets its own loop's before building anything.
  std::shared_ptr<MainRunner> main = std::make_shared<InlineRunner>();
  const AppFolders folders;
  const Clock& clock;
  std::shared_ptr<port::Ports> ports;
  std::shared_ptr<port::PageEventHub> page_events = std::make_shared<port::PageEventHub>();
  std::shared_ptr<SettingsService> settings;
  std::shared_ptr<Notifications> notifications;
  std::shared_ptr<HistoryService> history;
  std::shared_ptr<PendingSignIns> sign_ins = std::make_shared<PendingSignIns>();
  std::shared_ptr<app::ExitPath> exit = std::make_shared<app::ExitPath>();
  std::shared_ptr<app::AppHandle> handle = std::make_shared<app::AppHandle>();
  std::shared_ptr<app::ProgramWindows> windows;
  std::shared_ptr<app::ProgramLiveCalls> live_calls = std::make_shared<app::ProgramLiveCalls>();
  // Sends nothing: a test reaches no service it did not start.
  std::shared_ptr<update::Telemetry> telemetry = update::offline_telemetry();
  std::shared_ptr<WakeSignal> cloud_audio_wake = std::make_shared<WakeSignal>();
  std::shared_ptr<Signal<>> start_cloud_audio = std::make_shared<Signal<>>();
  std::shared_ptr<Signal<>> start_update_check = std::make_shared<Signal<>>();

 private:
  std::shared_ptr<app::StartupShell> startup_;
};

}  // namespace tv::testing
