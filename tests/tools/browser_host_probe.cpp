// Serves the real pages and the page bridge on 127.0.0.1 for a browser test,
// with a small back-end: "add" answers a + b, "stream" sends 1, 2, 3 on its
// channel then answers "done", "fire" emits "ping" {"n":1} to the window
// "island" and then {"n":2} to all windows; names of the program's command
// table go through the real dispatcher ("start_interview" fails with the
// code "already_starting", the others are not wired); other commands are
// unknown.
// Prints "BASE http://127.0.0.1:PORT" and "TOKEN T", then serves until a line arrives on stdin.
//
// Usage: browser_host_probe CONFIG_DIR
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "bridge/command_dispatch.h"
#include "bridge/page_events.h"
#include "runtime/task_pool.h"
#include "support/browser_probe.h"
#include "support/probe_start.h"

namespace {

// The probe's own event, declared like the program's.
struct Ping {
  int n = 0;
  TV_PAGE_RECORD(Ping, TV_KEY(n, "n"));
};
constexpr tv::bridge::Event<Ping> kPing{"ping"};

struct ModeArgs {
  tv::bridge::AppArg app;
  std::string mode;
  TV_COMMAND_ARGS(ModeArgs, TV_ARG(app, "app"), TV_ARG(mode, "mode"));
};

}  // namespace

int main(int argc, char** argv) {
  const auto dir = tv::test::start_probe(argc, argv, 1, "browser_host_probe CONFIG_DIR");
  if (!dir) return 2;
  const std::filesystem::path config_dir = *dir;
  tv::test::plant_private_files(config_dir);

  auto host = tv::test::start_browser_host(config_dir, "browser_host_probe");
  if (!host) return 1;
  auto events = host->page_events();
  // Commands of the program's table go through the real dispatcher: one
  // registered body that fails with a code, the others not wired.
  tv::TaskPool pool("probe-task", 1);
  tv::bridge::CommandRegistry registry;
  registry.add<ModeArgs>("start_interview", tv::bridge::Runs::Task,
                         [](const ModeArgs&, tv::bridge::CallContext&) -> tv::Result<std::string> {
                           return tv::err(tv::ErrorCode::AlreadyStarting, "Already starting");
                         });
  tv::bridge::CommandDispatcher dispatcher(
      {&registry, &pool, nullptr, events, host->main_runner().get()});
  auto table = dispatcher.handler();
  host->set_invoke_handler(
      [events, table](tv::port::InvokeRequest req, tv::port::InvokeReply reply) mutable {
        if (tv::bridge::find_command(req.command)) return table(std::move(req), std::move(reply));
        const auto args = nlohmann::json::parse(req.args_json);
        if (req.command == "add") {
          return reply(nlohmann::json(args["a"].get<int>() + args["b"].get<int>()).dump());
        }
        if (req.command == "stream") {
          const auto id = args["onEvent"]["__channel__"].get<std::uint64_t>();
          for (int i = 1; i <= 3; ++i)
            events->channel_send(req.window_label, id, std::to_string(i));
          return reply(std::string("\"done\""));
        }
        if (req.command == "fire") {
          tv::bridge::emit_to(events, "island", kPing, Ping{1});
          tv::bridge::emit_all(events, kPing, Ping{2});
          return reply(std::string("null"));
        }
        reply(tv::err(tv::ErrorCode::UnknownCommand, "Command " + req.command + " not found"));
      });
  tv::test::say_address(*host);
  tv::test::say("CONFIG " + config_dir.string());
  // Serves until a line arrives on stdin, or stdin closes.
  tv::test::wait_for_line();
  return 0;
}
