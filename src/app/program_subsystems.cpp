/*
 * Builds the program's subsystems over one checked set of shared services, links them to one
 * another and returns them in start order. Parts that need each other are made in steps: the call
 * engine first, then the overlays, the shell windows and dictation, until windows->connect closes
 * the circle. The window host may not exist yet while this runs, so it is reached through getters
 * called at the moment of use. SubsystemSet then owns the list, and its one counter tells how many
 * have started, so stopping touches only those.
 */
#include "app/program_subsystems.h"

#include "account/account_command_wiring.h"
#include "account/sign_in.h"
#include "account/token_store.h"
#include "app/call_voices.h"
#include "app/program_updates.h"
#include "app/program_windows.h"
#include "assistant/assistant_wiring.h"
#include "assistant/people_list.h"
#include "call/call_wiring.h"
#include "cloud/cloud_wiring.h"
#include "config/settings_command_wiring.h"
#include "config/settings_store.h"
#include "dictation/dictation.h"
#include "dictation/dictation_wiring.h"
#include "history/history_command_wiring.h"
#include "history/history_service.h"
#include "platform/notifications.h"
#include "platform/platform_command_wiring.h"
#include "port/ports.h"
#include "runtime/clock.h"
#include "runtime/required.h"
#include "runtime/task_pool.h"
#include "shell/exit_hook.h"
#include "shell/startup_shell.h"
#include "update/telemetry.h"
#include "update/update_wiring.h"
#include "windows/float_drag.h"
#include "windows/overlay_windows.h"
#include "windows/shell_commands.h"
#include "windows/shell_windows.h"
#include "windows/window_commands.h"
#include "windows/window_events.h"

namespace tv::app {

namespace {

// Dictation's update gate and its telemetry events: the events go to the
// service; an update is required once the update checks say so.
class DictationTelemetry final : public dictation::UpdateAndTelemetry {
 public:
  // Both pointers go through required(), so the methods below can use them without a null check.
  DictationTelemetry(std::shared_ptr<update::Telemetry> telemetry,
                     std::shared_ptr<update::UpdateRequired> update_required)
      : telemetry_(required(std::move(telemetry), "the telemetry")),
        required_(required(std::move(update_required), "the update-required flag")) {}
  bool update_required() const override { return required_->get(); }
  void send_error_event(const std::string& text, std::optional<double> duration_secs) override {
    telemetry_->send_error_event(text, duration_secs);
  }
  void send_success_event(double duration_secs, std::uint64_t audio_bytes,
                          std::uint64_t response_ms, const std::string& language,
                          const std::string& engine) override {
    telemetry_->send_success_event(duration_secs, audio_bytes, response_ms, language, engine);
  }

 private:
  std::shared_ptr<update::Telemetry> telemetry_;
  std::shared_ptr<update::UpdateRequired> required_;
};

// The roles the overlay code calls, handed out of the program's host.
OverlayHost overlay_host_of(port::WindowHost* host) {
  // Before the host is built the getter gives null and the roles come back empty. Afterwards the
  // one host object fills all four.
  if (!host) return {};
  return {host, host, host, host};
}

// A subsystem the list owns with another part that asks it (dictation, which
// the update checks ask whether the user is busy).
class SharedSubsystem final : public bridge::Subsystem {
 public:
  // The list holds its entries by unique_ptr, while dictation is also held by the update checks
  // through a shared_ptr. This wrapper is the list's own entry and passes each call on to the
  // shared object, which lives until its last holder lets go.
  explicit SharedSubsystem(std::shared_ptr<bridge::Subsystem> inner) : inner_(std::move(inner)) {}
  std::string_view name() const override { return inner_->name(); }
  void register_commands(bridge::CommandSink& sink) override { inner_->register_commands(sink); }
  std::vector<bridge::EventDeclaration> events() const override { return inner_->events(); }
  void start() override { inner_->start(); }
  void stop() override { inner_->stop(); }

 private:
  std::shared_ptr<bridge::Subsystem> inner_;
};

std::unique_ptr<bridge::Subsystem> shared_subsystem(std::shared_ptr<bridge::Subsystem> inner) {
  return std::make_unique<SharedSubsystem>(std::move(inner));
}

}  // namespace

SubsystemList make_program_subsystems(ProgramServices services) {
  // The checks come before anything is built, so a missing service throws MissingPart while there
  // is nothing to undo. Two members go unchecked because they may be empty: shortcuts, which falls
  // back to the host's, and hold_key_seen.
  TaskPool* pool = required(services.pool, "the task pool");
  auto main = required(services.main, "the main-thread runner");
  // Kept as a reference and handed on by address below, so the caller's clock must outlive the
  // subsystems.
  const Clock& clock = *required(services.clock, "the clock");
  auto events = required(services.page_events, "the page events");
  // An optional value rather than a pointer, hence its own check with the same exception.
  if (!services.folders) throw MissingPart("the per-user folders");
  const AppFolders folders = *services.folders;
  auto settings = required(services.settings, "the settings service");
  auto ports = required(services.ports, "the desktop ports");
  auto notifications = required(services.notifications, "the notifications");
  auto notify = notify_through(notifications);
  auto history = required(services.history, "the history service");
  auto windows = required(services.windows, "the program's windows");
  auto live_calls = required(services.live_calls, "the live-call look-up");
  auto sign_ins = required(services.sign_ins, "the pending sign-ins");
  auto exit = required(services.exit, "the exit path");
  auto host = required(services.host, "the window host getter");
  auto make_key_hook = required(services.make_key_hook, "the key hook maker");
  auto startup = required(services.startup, "the start-up shell");
  auto updates = required(services.updates, "the update services");
  auto telemetry = required(services.telemetry, "the telemetry");
  auto voices = required(services.voices, "the voice service");
  auto cloud_wake = required(services.cloud_audio_wake, "the cloud-audio wake");
  auto start_cloud_audio = required(services.start_cloud_audio, "the cloud-audio start slot");
  auto start_update_check = required(services.start_update_check, "the update-check start slot");
  // Asks the getter at each call, so a file dialog wanted before the host is built gets null, not
  // a stale pointer.
  auto dialogs = [host]() -> port::FileDialogs* { return host(); };

  // The call engine first: the windows are its shell, and the windows, the
  // assistant, the cloud-audio loop and the update checks ask it for the
  // running call.
  call::CallParts calls = call::make_call_parts(
      {pool, settings, folders, ports, events, windows, std::make_shared<ProgramCallVoices>(voices),
       std::make_shared<assistant::PeopleList>(), cloud_wake});
  // The start-up shell was built over live_calls before any call engine existed, so the look-up
  // gets its engine only now.
  live_calls->connect(calls.engine);
  auto assistant =
      assistant::make_assistant_subsystems({calls, settings, ports, &clock, dialogs, main});
  // Takes the same cloud_wake as the call parts above. With two different signals, a finished call
  // would no longer wake the cloud-audio loop.
  auto cloud = cloud::make_cloud_subsystems({&clock, settings, folders, ports, events, history,
                                             calls, cloud_wake, start_cloud_audio, dialogs, main});

  // The floating button's drag, shared by its commands and monitor follow.
  auto drag = std::make_shared<FloatDrag>();
  OverlayServices overlay_services;
  // The roles are made anew from the getter on each call, so the overlay windows can be
  // constructed before the host is.
  overlay_services.host = [host] { return overlay_host_of(host()); };
  overlay_services.drag = drag;
  overlay_services.emit_all = page_emit_all(events);
  // Loads the settings at each call, so the overlays see changes made after this point.
  overlay_services.settings = [settings] { return settings->load(); };
  overlay_services.ports = ports;
  overlay_services.main = main;
  overlay_services.signed_in = [folders] { return has_auth_marker(folders.config_dir()); };
  // Captures only the handle to the running call, not the whole of calls, and asks it afresh each
  // time.
  overlay_services.call_running = [current = calls.current] { return current->running(); };
  auto overlays = std::make_shared<OverlayWindows>(std::move(overlay_services));
  // The menu's "check for updates", heard by the update subsystem.
  auto menu_update_check = std::make_shared<Signal<>>();
  ShellWindowsHooks hooks;
  hooks.notify = notify;
  hooks.try_notify = [notifications](std::string_view title, std::string_view body) {
    return notifications->try_show(title, body);
  };
  hooks.foreground = system_foreground_facts(ports);
  hooks.call_mode = [current = calls.current] { return current->mode(); };
  // The config folder is copied into the hook and may be absent. In that case config_folder keeps
  // its default and the event is still handled.
  hooks.on_welcome_event = [config = folders.config_dir()](const port::WindowEvent& e) {
    WelcomeCloseServices welcome;
    if (config) welcome.config_folder = *config;
    on_welcome_window_event(e, welcome);
  };
  hooks.quit = [exit] { exit->request_exit(0); };
  // The signal stands between two subsystems built at different times: the shell windows raise it
  // here, and the update subsystem, built last, gets it as menu_check.
  hooks.check_for_updates = [menu_update_check] { menu_update_check->raise(); };
  hooks.timers = make_real_shell_timers(*pool, main);
  // Until the host exists the getter answers nullopt, because Host holds references and could not
  // stand for a missing one. Afterwards the one host object fills seven roles, and the main-thread
  // runner is the eighth.
  auto shell_windows = std::make_unique<ShellWindowsSubsystem>(
      [host, main]() -> std::optional<ShellWindows::Host> {
        port::WindowHost* h = host();
        if (!h) return std::nullopt;
        return ShellWindows::Host{*h, *h, *h, *h, *h, *h, *h, *main};
      },
      std::move(hooks));
  // Taken before the unique_ptr moves into the list. The move leaves the object where it is, so
  // this pointer holds for as long as the list keeps its entry. The windows' getter and the update
  // prompts both use it.
  ShellWindowsSubsystem* shell_windows_ptr = shell_windows.get();

  dictation::DictationDeps dictation_deps;
  dictation_deps.settings = settings;
  dictation_deps.history = history;
  dictation_deps.shell = windows;
  dictation_deps.preview = windows->preview_strip();
  // A getter handed in by the caller wins; otherwise the shortcuts are registered with the host,
  // looked up at the time of use.
  dictation_deps.shortcuts = services.shortcuts
                                 ? services.shortcuts
                                 : [host]() -> port::GlobalShortcuts* { return host(); };
  dictation_deps.pool = pool;
  dictation_deps.main = main;
  dictation_deps.events = events;
  dictation_deps.folders = folders;
  dictation_deps.ports = ports;
  dictation_deps.notifications = notifications;
  dictation_deps.make_key_hook = make_key_hook;
  dictation_deps.run_shortcut_answer = assistant.shortcut_answer();
  // Reads the same flag object that the update services carry, so dictation sees the change as
  // soon as it is set there.
  dictation_deps.update = std::make_shared<DictationTelemetry>(telemetry, updates->required);
  auto dictation = std::make_shared<dictation::DictationSubsystem>(std::move(dictation_deps));
  // Closes the circle: windows was already given to the call parts and to dictation, but it needs
  // the overlays, the shell windows and dictation itself. It must therefore come after all three
  // are made and before the list is started. The ghost, the modes and dictation are passed as
  // plain addresses; the objects behind them are kept alive by the list entries below.
  windows->connect({[host] { return overlay_host_of(host()); }, overlays,
                    [shell_windows_ptr] { return shell_windows_ptr->windows(); }, &startup->ghost(),
                    &startup->modes(), &dictation->dictation(),
                    [settings] { return settings->load(); }, &clock, main});

  update::UpdateDeps update_deps;
  update_deps.clock = &clock;
  update_deps.pool = pool;
  update_deps.updates = updates;
  update_deps.ports = ports;
  // Copies the dictation pointer, so this has to run before the local one is moved into the list
  // below.
  update_deps.activities = {dictation, calls.current};
  update_deps.prompts = shell_windows_ptr;
  update_deps.notify = notify;
  update_deps.restart = [exit] { exit->restart_into_update(); };
  update_deps.marker = program_updating_from_path(folders);
  update_deps.start_update_check = start_update_check;
  update_deps.menu_check = menu_update_check;
  // The callback holds its own copy of the installer pointer, so it does not depend on
  // update_deps, which is moved away at the end.
  exit->set_install_update_on_quit(
      [installer = updates->installer] { installer->install_update_on_quit(); });

  // In start order; stopped in reverse. First in the list, so it stops
  // last: the events of the others' last steps still get their chance.
  SubsystemList list;
  list.push_back(std::make_unique<update::TelemetrySubsystem>(telemetry));
  list.push_back(std::make_unique<SettingsSubsystem>(settings));
  list.push_back(std::make_unique<AccountSubsystem>(settings, sign_ins, ports));
  list.push_back(std::make_unique<PlatformSubsystem>(ports, main));
  list.push_back(std::make_unique<HistorySubsystem>(history, events, ports));
  list.push_back(std::make_unique<ShellSubsystem>(drag, exit, folders, services.hold_key_seen));
  list.push_back(std::move(shell_windows));
  // Moving the shared pointer does not move the shell, so the ghost and modes addresses given to
  // windows->connect stay valid.
  list.push_back(std::make_unique<StartupShellSubsystem>(std::move(startup)));
  // Reads cloud.copies, while the lines below move other members out of cloud one at a time. Each
  // member is moved once and not used again.
  list.push_back(call::make_recordings_subsystem(calls, clock, cloud.copies));
  list.push_back(std::move(cloud.cloud_recordings));
  list.push_back(std::make_unique<VoicesSubsystem>(voices));
  list.push_back(call::make_call_subsystem(calls, ports));
  list.push_back(std::move(assistant.suggested_answers));
  list.push_back(std::move(assistant.saved_calls));
  list.push_back(std::move(cloud.file_transcription));
  list.push_back(std::move(assistant.speaker_names));
  list.push_back(std::move(assistant.context_documents));
  list.push_back(std::make_unique<WindowCommandsSubsystem>(overlays, windows, main));
  list.push_back(shared_subsystem(std::move(dictation)));
  // Last to start and so first to stop: it asks dictation and prompts through the shell windows,
  // which are both still running when it stops.
  list.push_back(update::make_update_subsystem(std::move(update_deps)));
  return list;
}

void SubsystemSet::register_all(bridge::CommandSink& sink) {
  // Independent of the started counter, so commands can be registered before any subsystem has
  // started.
  for (auto& s : subsystems_) s->register_commands(sink);
}

void SubsystemSet::start_all() {
  // The counter goes up only after start() returns. If the second of three throws, started_ stays
  // at 1: stop_all then stops just the first, and another start_all would begin again at the
  // second. Once all have started, a further call does nothing.
  while (started_ < subsystems_.size()) {
    subsystems_[started_]->start();
    ++started_;
  }
}

void SubsystemSet::stop_all() {
  // Counts down before stopping, which gives the index of the newest started one: from 3 it stops
  // 2, 1, 0. A subsystem whose stop() throws is already counted off and is not stopped twice. At 0
  // the loop is skipped, so the destructor may call this after the exit path has.
  while (started_ > 0) {
    --started_;
    subsystems_[started_]->stop();
  }
}

}  // namespace tv::app
