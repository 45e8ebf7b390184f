// The browser page host of a probe program (tests/tools/): the real pages
// served on 127.0.0.1 with `config_dir` as the per-user folder.
#pragma once

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "port/testing/browser_page_host.h"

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

}  // namespace tv::test
