// Serves the real pages and the page bridge on 127.0.0.1 for a browser test,
// with a small back-end: "add" answers a + b, "stream" sends 1, 2, 3 on its
// channel then answers "done", "fire" emits "ping" {"n":1} to the window
// "island" and then {"n":2} to all windows; other commands are unknown.
// Prints "BASE http://127.0.0.1:PORT" and "TOKEN T", then serves until a line arrives on stdin.
//
// Usage: browser_host_probe CONFIG_DIR
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "port/testing/browser_page_host.h"
#include "support/probe_start.h"

int main(int argc, char** argv) {
  const auto dir = tv::test::start_probe(argc, argv, 1, "browser_host_probe CONFIG_DIR");
  if (!dir) return 2;
  const std::filesystem::path config_dir = *dir;
  tv::test::plant_private_files(config_dir);

  tv::port::testing::BrowserHostOptions options;
  options.config_dir = [config_dir] { return std::optional<std::filesystem::path>(config_dir); };
  auto started = tv::port::testing::BrowserPageHost::start(std::move(options));
  if (!started) {
    std::cerr << "browser_host_probe: " << started.error() << "\n";
    return 1;
  }
  auto& host = *started;
  auto events = host->page_events();
  host->set_invoke_handler([events](tv::port::InvokeRequest req, tv::port::InvokeReply reply) {
    const auto args = nlohmann::json::parse(req.args_json);
    if (req.command == "add") {
      return reply(nlohmann::json(args["a"].get<int>() + args["b"].get<int>()).dump());
    }
    if (req.command == "stream") {
      const auto id = args["onEvent"]["__channel__"].get<std::uint64_t>();
      for (int i = 1; i <= 3; ++i) events->channel_send(req.window_label, id, std::to_string(i));
      return reply(std::string("\"done\""));
    }
    if (req.command == "fire") {
      events->emit_to("island", "ping", "{\"n\":1}");
      events->emit_all("ping", "{\"n\":2}");
      return reply(std::string("null"));
    }
    reply(tv::err("Command " + req.command + " not found"));
  });
  std::cout << "BASE http://127.0.0.1:" << host->port() << "\nTOKEN " << host->token()
            << "\nCONFIG " << config_dir.string() << std::endl;
  // Serves until a line arrives on stdin, or stdin closes.
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0 && c != '\n') {
  }
  return 0;
}
