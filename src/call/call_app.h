// The application handle as the call engine uses it: emitting events to
// every window, starting detached tasks on the task runtime, the clock and
// the log. Copied freely; every copy reaches the same application.
//
// Threads: each member may be called from any thread. A failure to emit is
// the sink's business and never reaches the caller.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "bridge/page_events.h"
#include "call/recording_files.h"
#include "port/page_bridge.h"
#include "runtime/clock.h"

namespace tv {
class TaskPool;
}

namespace tv::call {

struct CallApp {
  // Sends an event to every window.
  bridge::EmitEvent emit;
  // Runs `task` detached on the task runtime (nobody waits for it).
  std::function<void(std::function<void()> task)> spawn;
  // Never null; outlives every call.
  const Clock* clock = &real_clock();
  LogLine log = default_log();

  template <class P>
  void emit_event(const bridge::Event<P>& event, const std::type_identity_t<P>& payload) const {
    if (emit) emit(bridge::event_message(event, payload));
  }
  void start_task(std::function<void()> task) const {
    if (spawn) spawn(std::move(task));
  }
  void write_log(std::string_view line) const {
    if (log) log(line);
  }
};

// The program's handle: events through `events` (none: dropped), tasks on
// `pool`, the real clock and append_log_line.
CallApp program_call_app(TaskPool& pool, std::shared_ptr<port::PageEvents> events);

}  // namespace tv::call
