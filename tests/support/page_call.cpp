#include "support/page_call.h"

#include <chrono>
#include <memory>
#include <utility>

#include "runtime/channel.h"

namespace tv::testing {

Result<std::string> call_as_page(bridge::CommandRegistry& registry, TaskPool& pool,
                                 const std::string& command, const std::string& args,
                                 const std::string& window) {
  InlineRunner main;
  return call_as_page(registry, pool, main, command, args, window);
}

Result<std::string> call_as_page(bridge::CommandRegistry& registry, TaskPool& pool,
                                 MainRunner& main, const std::string& command,
                                 const std::string& args, const std::string& window) {
  bridge::CommandDispatcher d({&registry, &pool, nullptr, nullptr, &main});
  // A runtime channel, not a future: on virtual time the caller counts as
  // waiting, and the answer counts it at work again before it runs.
  auto answer = std::make_shared<Channel<Result<std::string>>>(1);
  d.handler()({command, args, window},
              [answer](Result<std::string> r) { (void)answer->try_send(std::move(r)); });
  auto got = answer->recv_until(real_clock().now() + std::chrono::seconds(60), {}, real_clock());
  if (!got) return err("no answer to " + command + " within 60 s");
  return std::move(*got);
}

}  // namespace tv::testing
