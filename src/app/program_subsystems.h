// The program's subsystems, built in one place, and the set that owns them:
// it registers their commands, starts them in build order and stops them in
// reverse order.
#pragma once

#include <memory>
#include <vector>

#include "bridge/subsystem.h"

namespace tv::app {

using SubsystemList = std::vector<std::unique_ptr<bridge::Subsystem>>;

// Every subsystem of the program, in start order. Where a subsystem still
// reaches a process-wide store (the settings file, the history), it uses
// that one; none builds a store of its own.
class StartupShell;

// `startup`: the shell's start-up services the program runs setup with
// (built with stand-ins when none is given).
SubsystemList make_program_subsystems(std::shared_ptr<StartupShell> startup = nullptr);

class SubsystemSet {
 public:
  explicit SubsystemSet(SubsystemList subsystems) : subsystems_(std::move(subsystems)) {}
  ~SubsystemSet() { stop_all(); }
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
