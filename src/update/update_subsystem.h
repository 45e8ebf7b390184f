// The update subsystem: the background update check for the run, the
// update-required flag with its page command, and what the program builds
// once for every updater user (the updaters, the installer with its slot,
// the flag).
//
// Threads: start_check() and stop() on the main thread; the check runs on a
// thread of its own ("update-check"), started by start_check() (the
// start-up sequence's step, once the other subsystems have started and the
// application is ready), stopped and joined by stop().
#pragma once

#include <memory>
#include <thread>

#include "bridge/subsystem.h"
#include "update/update_checks.h"
#include "update/update_install.h"
#include "update/updater.h"

namespace tv::update {

// What the program builds once and hands to the checks, the pages'
// operations, dictation's gate and the exit hook.
struct UpdateServices {
  std::shared_ptr<Updaters> updaters;
  std::shared_ptr<UpdateInstaller> installer;
  std::shared_ptr<UpdateRequired> required = std::make_shared<UpdateRequired>();
};

class UpdateSubsystem final : public bridge::Subsystem {
 public:
  UpdateSubsystem(std::shared_ptr<UpdateChecks> checks, std::shared_ptr<UpdateRequired> flag);
  ~UpdateSubsystem() override { stop(); }
  std::string_view name() const override { return "update"; }
  void register_commands(bridge::CommandSink& sink) override;
  // The launch check; once.
  void start_check();
  void stop() override;

 private:
  std::shared_ptr<UpdateChecks> checks_;
  std::shared_ptr<UpdateRequired> flag_;
  std::jthread check_;
};

}  // namespace tv::update
