// The pages' TypeScript module of command and event names, written from the
// same declarations the program registers: every command of the table with
// its argument and reply types, and every event with its payload's type.
#pragma once

#include <string>
#include <vector>

#include "app/program_subsystems.h"
#include "bridge/command_dispatch.h"
#include "bridge/page_events.h"

namespace tv::app {

// Where the module lives in the source tree (committed; a test checks that
// it is current). The generator program rewrites it.
inline constexpr const char* kPageTypesPath = "frontend/src/generated/commands.ts";

// The declarations of every command `subsystems` register (the program's,
// built and never started), sorted by name; each registers once, here.
std::vector<bridge::CommandDeclaration> program_command_declarations(
    const SubsystemList& subsystems);

// Every event between the subsystems and the pages (those they send, and
// those the pages send), as each subsystem declares them, sorted by name.
std::vector<bridge::EventDeclaration> program_event_declarations(const SubsystemList& subsystems);

// The module's text, over the program's subsystems (each registers once).
std::string page_types_module(const SubsystemList& subsystems);

}  // namespace tv::app
