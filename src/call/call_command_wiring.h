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
#include "port/ports.h"

namespace tv::call {

class CallEngine;

// The foreground window's (application name, title) pairs; none by default.
using ForegroundTitles = std::function<std::vector<std::pair<std::string, std::string>>()>;

void register_call_commands(bridge::CommandSink& sink, std::shared_ptr<CallEngine> engine,
                            ForegroundTitles foreground = {});

// The call engine as the program runs it: the running call's slot and its
// query commands.
// The window in front is read through `ports`.
class CallSubsystem final : public bridge::Subsystem {
 public:
  CallSubsystem(std::shared_ptr<CallEngine> engine, std::shared_ptr<port::Ports> ports)
      : engine_(std::move(engine)), ports_(std::move(ports)) {}
  std::string_view name() const override { return "calls"; }
  void register_commands(bridge::CommandSink& sink) override;
  std::vector<bridge::EventDeclaration> events() const override;

 private:
  std::shared_ptr<CallEngine> engine_;
  std::shared_ptr<port::Ports> ports_;
};

}  // namespace tv::call
