#include "call/call_app.h"

#include "runtime/task_pool.h"

namespace tv::call {

CallApp program_call_app(TaskPool& pool, std::shared_ptr<port::PageEvents> events) {
  CallApp app;
  app.emit = [events = std::move(events)](const std::string& event, const std::string& payload) {
    if (events) events->emit_all(event, payload);
  };
  app.spawn = [&pool](std::function<void()> task) { pool.post(std::move(task)); };
  return app;
}

}  // namespace tv::call
