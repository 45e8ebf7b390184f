// The chat about a saved call for a browser test: the real pages are served
// on 127.0.0.1 by the browser page host over the program's command table
// with the saved-call commands, against a fake service that streams
// scripted answers:
//   rec-1  "The call", " went well.", done;
//   rec-2  "Part", then a keep-alive held back until rec-3 was asked, then
//          silence;
//   rec-3  "Second" (held back until the page asked for the slot), then
//          " answer.", done.
// Two probe commands besides the table's: "probe_slot" answers the chat
// slot's number; "probe_sign_out" forgets the sign-in token.
// Prints "BASE http://127.0.0.1:PORT" and "TOKEN T", serves until a line
// arrives on stdin, then prints each chat request the service received as
// "ASKED {path} {body}" and each log line as "LOG {line}".
//
// Usage: call_chat_probe CONFIG_DIR
#include <atomic>
#include <future>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "assistant/saved_call_commands.h"
#include "bridge/command_dispatch.h"
#include "fake_service/fake_service.h"
#include "runtime/task_pool.h"
#include "support/browser_probe.h"
#include "support/probe_start.h"

namespace {

using namespace std::chrono_literals;
using tv::testing::FakeReply;

std::string delta(const std::string& text) {
  return "event: delta\ndata: " + nlohmann::json{{"text", text}}.dump() + "\n\n";
}
const std::string kDone = "event: done\ndata: {}\n\n";

// Set once; waited on with a limit, so a page that never asks cannot hold
// the fake for ever.
class Gate {
 public:
  void open() {
    std::call_once(once_, [this] { promise_.set_value(); });
  }
  std::function<void()> waiter() {
    return [f = future_] { f.wait_for(30s); };
  }

 private:
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
  std::once_flag once_;
};

}  // namespace

int main(int argc, char** argv) {
  const auto dir = tv::test::start_probe(argc, argv, 1, "call_chat_probe CONFIG_DIR");
  if (!dir) return 2;
  const std::filesystem::path config_dir = *dir;

  auto host = tv::test::start_browser_host(config_dir, "call_chat_probe");
  if (!host) return 1;
  auto events = host->page_events();

  tv::testing::FakeService service;
  Gate third_asked, slot_asked;
  service.on("GET", "/api/interview/records", FakeReply::json(200, R"({"data":{"records":[]}})"));
  service.on("POST", "/api/interview/records/rec-1/chat",
             FakeReply::stream(
                 200, {{0ms, delta("The call")}, {20ms, delta(" went well.")}, {20ms, kDone}}));
  service.on(
      "POST", "/api/interview/records/rec-2/chat",
      FakeReply::stream(
          200, {{0ms, delta("Part")}, {0ms, ": keep-alive\n\n", third_asked.waiter()}}, true));
  service.on("POST", "/api/interview/records/rec-3/chat",
             tv::testing::FakeHandler([&](const tv::testing::RecordedRequest&) {
               third_asked.open();
               return FakeReply::stream(200, {{0ms, delta("Second"), slot_asked.waiter()},
                                              {20ms, delta(" answer.")},
                                              {20ms, kDone}});
             }));

  std::atomic<bool> signed_in{true};
  std::mutex log_mu;
  std::vector<std::string> log;
  const tv::assistant::ServiceAccess access{[&]() -> tv::Result<tv::SecretText> {
                                              if (!signed_in)
                                                return tv::err("Sign in to Talvoruna first");
                                              return tv::SecretText("tok-chat");
                                            },
                                            [base = service.base_url()] { return base; }};
  auto chat = std::make_shared<tv::assistant::CallChat>(
      tv::assistant::CallChatParts{access,
                                   &tv::real_clock(),
                                   [&](std::string_view line) {
                                     std::lock_guard lock(log_mu);
                                     log.emplace_back(line);
                                   },
                                   {}});

  tv::TaskPool pool("probe-task", 4);
  tv::bridge::CommandRegistry registry;
  tv::assistant::SavedCallsSubsystem(std::make_shared<tv::assistant::SavedCallRecords>(access),
                                     chat)
      .register_commands(registry);
  tv::bridge::CommandDispatcher dispatcher(
      {&registry, &pool, nullptr, events, host->main_runner().get()});
  auto table = dispatcher.handler();
  host->set_invoke_handler(
      [&, table](tv::port::InvokeRequest req, tv::port::InvokeReply reply) mutable {
        if (req.command == "probe_slot") {
          slot_asked.open();
          return reply(std::to_string(chat->active_call_chat()));
        }
        if (req.command == "probe_sign_out") {
          signed_in = false;
          return reply(std::string("null"));
        }
        table(std::move(req), std::move(reply));
      });

  tv::test::say_address(*host);
  tv::test::wait_for_line();
  third_asked.open();
  slot_asked.open();
  for (const auto& r : service.requests())
    if (r.method == "POST") std::cout << "ASKED " << r.path << " " << r.body << "\n";
  {
    std::lock_guard lock(log_mu);
    for (const auto& line : log) std::cout << "LOG " << line << "\n";
  }
  std::cout << std::flush;
  pool.shutdown();
  return 0;
}
