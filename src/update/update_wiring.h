// The update subsystem as the program builds it: the checks over the
// program's updaters and installer, the launch check started by the launch's
// own step, the menu's check when the menu asks for it, and the restart into
// an update only while nothing the user does would be cut off.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/subsystem.h"
#include "port/ports.h"
#include "runtime/signal.h"
#include "runtime/user_activity.h"
#include "update/update_subsystem.h"

namespace tv {
class Clock;
class TaskPool;
}  // namespace tv

namespace tv::update {

// Where the checks show what the user waits to see: the menu's update item
// and the answer to the menu's own check.
class UpdatePrompts {
 public:
  virtual ~UpdatePrompts() = default;
  // Relabels the menu's update item for the waiting version (any thread).
  virtual void offer_update_restart(const std::string& version) = 0;
  // The answer to the check the user asked for from the menu.
  virtual void answer_update_check(std::string_view title, std::string_view body) = 0;
};

struct UpdateDeps {
  const Clock* clock = nullptr;
  // Where the menu's check runs; its stop at quit ends the check's requests.
  TaskPool* pool = nullptr;
  std::shared_ptr<UpdateServices> updates;
  // The stored sign-in token is read through its credential store.
  std::shared_ptr<port::Ports> ports;
  // What must not be cut off by a restart into an update.
  std::vector<std::shared_ptr<const UserActivity>> activities;
  // Built before; lives as long as the subsystem.
  UpdatePrompts* prompts = nullptr;
  std::function<void(std::string_view title, std::string_view body)> notify;
  // Starts the installed program in place of this one.
  std::function<void()> restart;
  // The `updating_from` marker this start reports.
  std::filesystem::path marker;
  // Raised by the start-up sequence: the launch check starts then.
  std::shared_ptr<Signal<>> start_update_check;
  // Raised by the menu's "check for updates".
  std::shared_ptr<Signal<>> menu_check;
};

// Throws MissingPart naming a member of `deps` left empty.
std::unique_ptr<bridge::Subsystem> make_update_subsystem(UpdateDeps deps);

}  // namespace tv::update
