/*
 * Wires up the services a program test needs and hands them out in the bundles the program's parts
 * take. The constructor builds the shared services, services() gathers them with a scripted
 * updater and no key hook, and fill_run_parts() passes on the pool, loop and exit parts. The
 * bundles hold plain pointers to the pool, and services() also to the clock, so this object must
 * outlive what is built from them.
 */
#include "support/test_program.h"

#include "support/fake_updater.h"

#include "account/token_store.h"
#include "history/history_store.h"
#include "port/key_hook.h"
#include "voice/voice_service.h"

namespace tv::testing {

// Later members are built from the members folders, clock and ports, not from the parameters, two
// of which have been moved from. The history reads the settings through its own shared pointer
// each time it calls the getter.
TestProgram::TestProgram(AppFolders program_folders, std::shared_ptr<port::Ports> desktop,
                         const Clock& program_clock)
    : pool("test-task", 2),
      folders(std::move(program_folders)),
      clock(program_clock),
      ports(std::move(desktop)),
      settings(std::make_shared<SettingsService>(folders.config_dir())),
      notifications(std::make_shared<Notifications>(ports)),
      history(std::make_shared<HistoryService>(history_folder(folders), clock,
                                               [s = settings] { return s->load(); })),
      windows(std::make_shared<app::ProgramWindows>(ports)) {}

app::StartupShell::Parts TestProgram::startup_parts() {
  app::StartupShell::Parts p;
  p.windows = windows;
  p.calls = live_calls;
  p.background = std::make_shared<app::NoBackgroundWork>();
  p.settings = settings;
  p.sign_ins = sign_ins;
  p.pool = &pool;
  p.emit = app::page_emit_all(page_events);
  p.notify = notify_through(notifications);
  p.sequence.after_delay = app::main_after_delay(app::make_real_shell_timers(pool, main));
  p.main = main;
  // Captures copies of the ports pointer and the config folder rather than `this`, so the callback
  // does not depend on this object's life.
  p.store_token = [ports = ports, config = folders.config_dir()](std::string_view token) {
    return store_auth_token(*ports, config, token);
  };
  return p;
}

std::shared_ptr<app::StartupShell> TestProgram::build_startup() {
  return build_startup(startup_parts());
}

// The first call decides: once a shell exists, later calls return it and ignore their parts.
std::shared_ptr<app::StartupShell> TestProgram::build_startup(app::StartupShell::Parts parts) {
  if (!startup_) startup_ = std::make_shared<app::StartupShell>(std::move(parts));
  return startup_;
}

app::ProgramServices TestProgram::services() {
  app::ProgramServices s;
  s.settings = settings;
  s.folders = folders;
  s.page_events = page_events;
  s.ports = ports;
  s.notifications = notifications;
  // The factory yields a null hook, so no real key hook is made.
  s.make_key_hook = [] { return std::unique_ptr<port::KeyHook>(); };
  s.history = history;
  // Uses the default parts unless a shell was built before, so a test with its own parts must call
  // build_startup(parts) ahead of services().
  s.startup = build_startup();
  s.windows = windows;
  s.live_calls = live_calls;
  s.sign_ins = sign_ins;
  s.exit = exit;
  s.host = app::window_host_getter(handle);
  s.pool = &pool;
  s.main = main;
  s.clock = &clock;
  // An updater that offers nothing and reaches no network.
  auto config = folders.config_dir();
  // Without a config folder, the path falls back to the system's temporary folder.
  s.updates = scripted_update_services((config ? *config : std::filesystem::temp_directory_path()) /
                                       "program" / "talvoruna");
  s.telemetry = telemetry;
  // No resource folder: calls find no speaker model and run without voices.
  s.voices = std::make_shared<voice::VoiceService>(voice::VoiceService::Config{});
  s.cloud_audio_wake = cloud_audio_wake;
  s.start_cloud_audio = start_cloud_audio;
  s.start_update_check = start_update_check;
  return s;
}

void TestProgram::fill_run_parts(app::ProgramParts& parts) {
  parts.pool = &pool;
  parts.main = main;
  parts.exit = exit;
  parts.handle = handle;
  parts.page_events = page_events;
}

}  // namespace tv::testing
