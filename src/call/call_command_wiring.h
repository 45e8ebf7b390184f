// Wires the call commands into the page-command dispatcher: the start,
// stop and rejoin of a call (start_interview, stop_interview,
// rejoin_interview) and the queries interview_is_active,
// interview_live_info, interview_state and meet_call_open.
// (take_interview_toggle belongs to dictation, whose press router holds the
// flag behind it.)
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/subsystem.h"

namespace tv::call {

class CallEngine;

// The foreground window's (application name, title) pairs; the system's
// query by default.
using ForegroundTitles = std::function<std::vector<std::pair<std::string, std::string>>()>;

void register_call_commands(bridge::CommandSink& sink, std::shared_ptr<CallEngine> engine,
                            ForegroundTitles foreground = {});

// The call engine as the program runs it: the running call's slot and its
// query commands.
class CallSubsystem final : public bridge::Subsystem {
 public:
  explicit CallSubsystem(std::shared_ptr<CallEngine> engine) : engine_(std::move(engine)) {}
  std::string_view name() const override { return "calls"; }
  void register_commands(bridge::CommandSink& sink) override {
    register_call_commands(sink, engine_);
  }

 private:
  std::shared_ptr<CallEngine> engine_;
};

}  // namespace tv::call
