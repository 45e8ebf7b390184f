// The start of a probe program's main (tests/tools/): the process defaults
// as every test program has them, the probe's arguments, the private files
// a page must never reach, and the real window host; and how a probe says
// a line on its output.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "port/linux/gtk_window_host.h"
#include "support/process_defaults.h"

namespace tv::test {

// `line` on stdout, whole and flushed, whichever thread says it.
inline void say(const std::string& line) {
  static std::mutex out;
  std::lock_guard lock(out);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The process defaults, then the configuration folder named by the first
// of `args` arguments; the usage line and nothing when they do not match.
inline std::optional<std::filesystem::path> start_probe(int argc, char** argv, int args,
                                                        const char* usage) {
  install_process_defaults();
  if (argc != args + 1) {
    std::cerr << "usage: " << usage << "\n";
    return std::nullopt;
  }
  return std::filesystem::path(argv[1]);
}

// A recording's file and the settings file in `config_dir`: what a page
// served to the probe must not be able to read.
inline void plant_private_files(const std::filesystem::path& config_dir) {
  std::filesystem::create_directories(config_dir / "recordings" / "call-1");
  std::ofstream(config_dir / "recordings" / "call-1" / "audio.txt") << "hello recording";
  std::ofstream(config_dir / "config.json") << "{\"secret\": true}";
}

// The process defaults and the real window host with default options, also
// put in `global` (the probe's handle on it); prints "FAIL host: {why}" and
// answers null when there is none.
inline std::unique_ptr<port::GtkWindowHost> start_window_host(port::GtkWindowHost*& global) {
  install_process_defaults();
  port::GtkHostOptions options;
  options.main = port::make_gtk_main_runner();
  auto host = port::GtkWindowHost::create(std::move(options));
  if (!host) {
    std::printf("FAIL host: %s\n", host.error().c_str());
    return nullptr;
  }
  global = host->get();
  return std::move(*host);
}

}  // namespace tv::test
