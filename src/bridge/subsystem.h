// The shape of a subsystem: a class built with what it uses (its stores,
// ports and services, handed in by the program), which registers its page
// commands and owns its background work.
//
// The program builds every subsystem in one place, registers their commands
// before the first page loads, starts them in build order once the main loop
// runs, and stops them in reverse order before the loop ends.
#pragma once

#include <string_view>
#include <vector>

#include "bridge/command_dispatch.h"
#include "bridge/page_events.h"

namespace tv::bridge {

class Subsystem {
 public:
  virtual ~Subsystem() = default;

  // A short name for logs and checks ("history").
  virtual std::string_view name() const = 0;
  // Registers the subsystem's commands; called once, before start().
  virtual void register_commands(CommandSink& sink) = 0;
  // The events between it and the pages: those it sends, and those the
  // pages send that it hears. The pages' generated module lists them.
  virtual std::vector<EventDeclaration> events() const { return {}; }
  // Starts background work (loops, listeners). Main thread; must not block.
  virtual void start() {}
  // Ends the background work started by start() and waits for it. Main
  // thread, while the loop still runs; called once, also after a start
  // that did nothing.
  virtual void stop() {}
};

}  // namespace tv::bridge
