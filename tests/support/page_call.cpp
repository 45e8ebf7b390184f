#include "support/page_call.h"

#include <future>
#include <utility>

namespace tv::testing {

Result<std::string> call_as_page(bridge::CommandRegistry& registry, TaskPool& pool,
                                 const std::string& command, const std::string& args,
                                 const std::string& window) {
  bridge::CommandDispatcher d({&registry, &pool, nullptr});
  std::promise<Result<std::string>> answer;
  d.handler()({command, args, window},
              [&](Result<std::string> r) { answer.set_value(std::move(r)); });
  return answer.get_future().get();
}

}  // namespace tv::testing
