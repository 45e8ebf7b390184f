// The pages' TypeScript module of command and event names, written from the
// same declarations the program registers: every command of the table with
// its argument and reply types, and every event with its payload's type.
#pragma once

#include <string>
#include <vector>

#include "bridge/command_dispatch.h"
#include "bridge/page_events.h"

namespace tv::app {

// Where the module lives in the source tree (committed; a test checks that
// it is current). The generator program rewrites it.
inline constexpr const char* kPageTypesPath = "frontend/src/generated/commands.ts";

// The declarations of every command the program's subsystems register,
// sorted by name (built from make_program_subsystems on a registry of its
// own; nothing starts).
std::vector<bridge::CommandDeclaration> program_command_declarations();

// Every event between the back-end and the pages (the back-end's, and those
// the pages send), sorted by name.
std::vector<bridge::EventDeclaration> program_event_declarations();

// The module's text.
std::string page_types_module();

}  // namespace tv::app
