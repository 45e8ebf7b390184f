// A command called as a page calls it: through a dispatcher over the given
// registry and pool, with the page's argument text, from the window
// `window`; the answer's JSON text, once it comes. Main-thread commands run
// on `main`'s thread, or at once on the caller's without one.
#pragma once

#include <string>

#include "bridge/command_dispatch.h"
#include "runtime/result.h"
#include "runtime/task_pool.h"
#include "support/test_main_loop.h"

namespace tv::testing {

Result<std::string> call_as_page(bridge::CommandRegistry& registry, TaskPool& pool,
                                 const std::string& command, const std::string& args,
                                 const std::string& window);
Result<std::string> call_as_page(bridge::CommandRegistry& registry, TaskPool& pool,
                                 MainRunner& main, const std::string& command,
                                 const std::string& args, const std::string& window);

// The harness of a subsystem's command wiring: a main loop for the commands
// that run there, a pool of two workers named `pool_name` for the others,
// the registry the subsystem registers into, and the page's call.
class PageCommands {
 public:
  explicit PageCommands(const std::string& pool_name) : pool_(pool_name, 2) {}

  // As the dashboard's page calls it.
  Result<std::string> call(const std::string& command, const std::string& args = "{}") {
    return call_as_page(registry_, pool_, loop_.runner(), command, args, "dashboard");
  }

 protected:
  TestMainLoop loop_;
  TaskPool pool_;
  bridge::CommandRegistry registry_;
};

}  // namespace tv::testing
