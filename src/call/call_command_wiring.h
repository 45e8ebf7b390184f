// Wires the running call's query commands into the page-command
// dispatcher: interview_is_active, interview_live_info and meet_call_open.
// (take_interview_toggle belongs to dictation, whose press router holds the
// flag behind it.)
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tv::app {
class CommandRegistry;
}

namespace tv::call {

class CallEngine;

// The foreground window's (application name, title) pairs; the system's
// query by default.
using ForegroundTitles = std::function<std::vector<std::pair<std::string, std::string>>()>;

void register_call_commands(app::CommandRegistry& registry, std::shared_ptr<CallEngine> engine,
                            ForegroundTitles foreground = {});

}  // namespace tv::call
