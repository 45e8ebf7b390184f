// A native Wayland GTK window with one text entry on a test's compositor
// (tests/tools/text_entry_window with GDK_BACKEND=wayland), and its text as
// it last reported it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/hex_text.h"
#include "support/temp_dir.h"
#include "support/wayland_session.h"
#include "support/x_session.h"

namespace tv::testing {

class WaylandTextEntry {
 public:
  WaylandTextEntry(const WaylandSession& session, const std::string& title,
                   const std::string& backend = "wayland")
      : process_({std::string(TALVORUNA_BINARY_DIR) + "/tests/text_entry_window", title},
                 child_env(session, backend), true, ChildProcess::Env::kOnly) {}

  // Waits for the window to get the keyboard.
  bool wait_focus(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    while (auto line = process_.read_line(limit)) {
      if (*line == "focus in") return true;
      take(*line);
    }
    return false;
  }
  // The entry's text once it equals `want`, or the last one seen at the
  // limit.
  std::string wait_text(const std::string& want,
                        std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (text_ != want && std::chrono::steady_clock::now() < deadline) {
      if (auto line = process_.read_line(std::chrono::milliseconds(100))) take(*line);
    }
    return text_;
  }
  ChildProcess& process() { return process_; }

 private:
  std::vector<std::string> child_env(const WaylandSession& session, const std::string& backend) {
    std::vector<std::string> env = session.env();
    env.push_back("PATH=/usr/bin:/bin");
    env.push_back("HOME=" + home_.path().string());
    env.push_back("XDG_RUNTIME_DIR=" + home_.path().string());
    env.push_back("GDK_BACKEND=" + backend);
    env.push_back("NO_AT_BRIDGE=1");
    env.push_back("GTK_A11Y=none");
    env.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
    return env;
  }
  void take(const std::string& line) {
    if (line.rfind("text ", 0) == 0) text_ = unhex(line.substr(5));
  }

  TempDir home_;
  ChildProcess process_;
  std::string text_;
};

}  // namespace tv::testing
