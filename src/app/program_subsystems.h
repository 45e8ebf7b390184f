// The program's subsystems, built in one place, and the set that owns them:
// it registers their commands, starts them in build order and stops them in
// reverse order.
#pragma once

#include <memory>
#include <vector>

#include "bridge/subsystem.h"

namespace tv {
class HistoryService;
class Notifications;
}  // namespace tv
namespace tv::port {
class Ports;
}

namespace tv::app {

using SubsystemList = std::vector<std::unique_ptr<bridge::Subsystem>>;

class StartupShell;
class ProgramWindows;
class ProgramLiveCalls;

// What the program builds before its subsystems and hands to them; each left
// empty is built here (the shell's start-up services with stand-ins).
struct ProgramServices {
  // The desktop ports (default: over the system's makers) and the desktop
  // notifications shown through them.
  std::shared_ptr<port::Ports> ports;
  std::shared_ptr<Notifications> notifications;
  std::shared_ptr<HistoryService> history;
  // The shell's start-up services, built over `windows` and `live_calls`.
  std::shared_ptr<StartupShell> startup;
  // Connected here to the window objects, the call engine and dictation.
  std::shared_ptr<ProgramWindows> windows;
  std::shared_ptr<ProgramLiveCalls> live_calls;
};

// Every subsystem of the program, in start order, over `services`. Where a
// subsystem still reaches a process-wide store (the settings file), it uses
// that one.
SubsystemList make_program_subsystems(ProgramServices services = {});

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
