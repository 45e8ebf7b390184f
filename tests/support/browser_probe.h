// The browser page host of a probe program (tests/tools/): the real pages
// served on 127.0.0.1 with `config_dir` as the per-user folder, where the
// probe says they are, and the fake service at the build's loopback
// staging address for the probes of pages that call it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "fake_service/fake_service.h"
#include "port/testing/browser_page_host.h"
#include "support/probe_start.h"

namespace tv::test {

// The started host; null, after "{probe}: {why}" on stderr, when it cannot start.
inline std::unique_ptr<port::testing::BrowserPageHost> start_browser_host(
    const std::filesystem::path& config_dir, const char* probe) {
  port::testing::BrowserHostOptions options;
  options.config_dir = [config_dir] { return std::optional<std::filesystem::path>(config_dir); };
  auto started = port::testing::BrowserPageHost::start(std::move(options));
  if (!started) {
    std::cerr << probe << ": " << started.error() << "\n";
    return nullptr;
  }
  return std::move(*started);
}

// "BASE http://127.0.0.1:PORT" and "TOKEN T": where a browser finds the pages.
inline void say_address(const port::testing::BrowserPageHost& host) {
  say("BASE http://127.0.0.1:" + std::to_string(host.port()));
  say("TOKEN " + host.token());
}

// Until a line arrives on stdin, or its end: a serving probe's test ends it so.
inline void wait_for_line() {
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0 && c != '\n') {
  }
}

// The fake service at the build's loopback staging address; null, after
// "FAIL trusted port", when another program holds it.
inline std::unique_ptr<testing::FakeService> start_staging_service() {
  auto service = testing::FakeService::on_trusted_port();
  if (!service) say("FAIL trusted port");
  return service;
}

}  // namespace tv::test
