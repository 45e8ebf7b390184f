// A command called as a page calls it: through a dispatcher over the given
// registry and pool, with the page's argument text, from the window
// `window`; the answer's JSON text, once it comes.
#pragma once

#include <string>

#include "bridge/command_dispatch.h"
#include "runtime/result.h"
#include "runtime/task_pool.h"

namespace tv::testing {

Result<std::string> call_as_page(bridge::CommandRegistry& registry, TaskPool& pool,
                                 const std::string& command, const std::string& args,
                                 const std::string& window);

}  // namespace tv::testing
