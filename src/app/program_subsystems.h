// The program's subsystems, built in one place, and the set that owns them:
// it registers their commands, starts them in build order and stops them in
// reverse order.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "bridge/subsystem.h"
#include "config/app_folders.h"
#include "port/window_host.h"
#include "runtime/signal.h"
#include "runtime/wake_signal.h"

namespace tv {
class Clock;
class HistoryService;
class Notifications;
class PendingSignIns;
class SettingsService;
class TaskPool;
}  // namespace tv

namespace tv::update {
class Telemetry;
}  // namespace tv::update
namespace tv::voice {
class VoiceService;
}

namespace tv::port {
class KeyHook;
class PageEvents;
class Ports;
}  // namespace tv::port

namespace tv::update {
struct UpdateServices;
}  // namespace tv::update

namespace tv::app {

using SubsystemList = std::vector<std::unique_ptr<bridge::Subsystem>>;

class StartupShell;
class ProgramWindows;
class ProgramLiveCalls;
class ExitPath;

// What the program builds before its subsystems and hands to them. Every
// member is required: run_app builds the real ones, tests build theirs with
// the shared test builder; nothing is built here in place of a missing one
// (make_program_subsystems throws MissingPart naming it).
struct ProgramServices {
  // The settings file.
  std::shared_ptr<SettingsService> settings;
  // The per-user folders.
  std::optional<AppFolders> folders;
  // Where every subsystem's page events go.
  std::shared_ptr<port::PageEvents> page_events;
  // The desktop ports and the desktop notifications shown through them.
  std::shared_ptr<port::Ports> ports;
  std::shared_ptr<Notifications> notifications;
  // Makes dictation's key hook (the desktop's, or a test's).
  std::function<std::unique_ptr<port::KeyHook>()> make_key_hook;
  std::shared_ptr<HistoryService> history;
  // The shell's start-up services, built over `windows` and `live_calls`.
  std::shared_ptr<StartupShell> startup;
  // Connected here to the window objects, the call engine and dictation.
  std::shared_ptr<ProgramWindows> windows;
  std::shared_ptr<ProgramLiveCalls> live_calls;
  // The sign-ins begun through the account subsystem; the same list the
  // start-up shell's auth link claims.
  std::shared_ptr<PendingSignIns> sign_ins;
  // The exit path the menu's quit and the accessibility fix's restart take.
  std::shared_ptr<ExitPath> exit;
  // The program's window host once it is built (null before).
  std::function<port::WindowHost*()> host;
  // Whether the held dictation key reaches the program (none: it does).
  std::function<bool()> hold_key_seen;
  // Where dictation registers its global shortcuts (default: the host's).
  std::function<port::GlobalShortcuts*()> shortcuts;
  // Where the subsystems run their tasks and background loops; it outlives
  // them.
  TaskPool* pool = nullptr;
  // The main thread's runner: where the windows, the clipboard and the
  // pages are reached from other threads.
  std::shared_ptr<MainRunner> main;
  // The clock the recordings and the history stamp their entries with.
  const Clock* clock = nullptr;
  // The updaters, the installer with its waiting slot, the required flag.
  std::shared_ptr<update::UpdateServices> updates;
  // The telemetry events of dictation and of the pages.
  std::shared_ptr<update::Telemetry> telemetry;
  // The speaker voices of meeting and sales calls (one for the program).
  std::shared_ptr<voice::VoiceService> voices;
  // The cloud-audio loop's wake, raised by a finished call and by the
  // settings; the loop starts when the start-up sequence raises its step.
  std::shared_ptr<WakeSignal> cloud_audio_wake;
  std::shared_ptr<Signal<>> start_cloud_audio;
  // Raised by the start-up sequence in its own step: the update
  // subsystem's launch check starts then.
  std::shared_ptr<Signal<>> start_update_check;
};

// Every subsystem of the program, in start order, over `services`; the one
// settings service reaches every subsystem that reads or writes settings.
SubsystemList make_program_subsystems(ProgramServices services);

class SubsystemSet {
 public:
  explicit SubsystemSet(SubsystemList subsystems) : subsystems_(std::move(subsystems)) {}
  // Stops them, then lets them go newest first, so none outlives what it
  // was built over.
  ~SubsystemSet() {
    stop_all();
    while (!subsystems_.empty()) subsystems_.pop_back();
  }
  SubsystemSet(const SubsystemSet&) = delete;
  SubsystemSet& operator=(const SubsystemSet&) = delete;

  void register_all(bridge::CommandSink& sink);
  // Starts each once, in build order.
  void start_all();
  // Stops the started ones once, in reverse order; later calls do nothing.
  void stop_all();

 private:
  SubsystemList subsystems_;
  std::size_t started_ = 0;
};

}  // namespace tv::app
