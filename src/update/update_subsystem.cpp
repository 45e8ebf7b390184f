/*
 * Runs the launch check on a thread that start_check() spawns and stop() cancels and joins, and
 * lets the pages set the shared update-required flag through a command.
 */
#include "update/update_subsystem.h"

#include "bridge/command_args.h"
#include "runtime/required.h"
#include "runtime/threads.h"

namespace tv::update {

namespace {

struct SetUpdateRequiredArgs {
  bool required = false;
  TV_COMMAND_ARGS(SetUpdateRequiredArgs, TV_ARG(required, "required"));
};

}  // namespace

UpdateSubsystem::UpdateSubsystem(std::shared_ptr<UpdateChecks> checks,
                                 std::shared_ptr<UpdateRequired> flag)
    : checks_(required(std::move(checks), "the update checks")),
      flag_(required(std::move(flag), "the update-required flag")) {}

void UpdateSubsystem::register_commands(bridge::CommandSink& sink) {
  sink.add<SetUpdateRequiredArgs>(
      "set_update_required_cmd", bridge::Runs::Main,
      [flag = flag_](const SetUpdateRequiredArgs& a, bridge::CallContext&) -> Status {
        flag->set(a.required);
        return {};
      });
}

void UpdateSubsystem::start_check() {
  // A finished check stays joinable until stop() joins it, so a second call does nothing even when
  // the first check is long over.
  if (check_.joinable()) return;
  check_ = spawn_named("update-check", [checks = checks_](std::stop_token st) {
    checks->run_update_check_at_launch(st);
  });
}

void UpdateSubsystem::stop() {
  if (!check_.joinable()) return;
  check_.request_stop();
  check_.join();
}

}  // namespace tv::update
