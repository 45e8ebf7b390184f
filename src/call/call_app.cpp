/*
 * Wires the call engine's handle to the page events and a pool that must outlive every copy.
 */
#include "call/call_app.h"

#include "runtime/task_pool.h"

namespace tv::call {

CallApp program_call_app(TaskPool& pool, std::shared_ptr<port::PageEvents> events) {
  CallApp app;
  app.emit = bridge::emit_all_through(std::move(events));
  app.spawn = [&pool](std::function<void()> task) { pool.post(std::move(task)); };
  return app;
}

}  // namespace tv::call
