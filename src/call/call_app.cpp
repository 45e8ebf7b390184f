#include "call/call_app.h"

#include "port/page_bridge.h"
#include "runtime/task_pool.h"

namespace tv::call {

CallApp program_call_app(TaskPool& pool) {
  CallApp app;
  app.emit = [](const std::string& event, const std::string& payload) {
    if (auto events = port::page_events()) events->emit_all(event, payload);
  };
  app.spawn = [&pool](std::function<void()> task) { pool.post(std::move(task)); };
  return app;
}

}  // namespace tv::call
