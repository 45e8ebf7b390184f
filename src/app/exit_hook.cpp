#include "app/exit_hook.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/app_log.h"

namespace tv::app {

namespace {

std::mutex g_mu;
ExitSteps g_steps;
bool g_ran = false;
std::function<void(int)> g_quit;
std::function<void()> g_restart_action;

void exec_self(std::string path) {
  if (!path.empty()) {
    char* argv[] = {path.data(), nullptr};
    ::execv(path.c_str(), argv);
  }
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, nullptr};
  ::execv(exe, argv);
  append_log_line(std::string("[app] restart failed: ") + std::strerror(errno));
  std::_Exit(1);
}

}  // namespace

// The path this executable was started from. /proc/self/exe itself names
// the running inode, which is the old program once an update has been
// renamed over the file; the path names what is installed there now.
std::string running_executable_path() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() &&
      path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    path.resize(path.size() - kDeleted.size());
  }
  return path;
}

void set_exit_steps(ExitSteps steps) {
  std::lock_guard lock(g_mu);
  g_steps = std::move(steps);
}

void run_exit_hook() {
  ExitSteps steps;
  {
    std::lock_guard lock(g_mu);
    if (g_ran) return;
    g_ran = true;
    steps = g_steps;
  }
  if (steps.install_update_on_quit) steps.install_update_on_quit();
  if (steps.clear_running_marker) steps.clear_running_marker();
}

void set_exit_requester(std::function<void(int)> quit) {
  std::lock_guard lock(g_mu);
  g_quit = std::move(quit);
}

void request_exit(int code) {
  std::function<void(int)> quit;
  {
    std::lock_guard lock(g_mu);
    quit = g_quit;
  }
  if (quit) {
    quit(code);
    return;
  }
  // No loop runs (yet): end here, through the same hook.
  run_exit_hook();
  std::exit(code);
}

void restart_program() {
  // Taken before the hook, which may install a pending update over the file.
  std::string path = running_executable_path();
  run_exit_hook();
  std::function<void()> action;
  {
    std::lock_guard lock(g_mu);
    action = g_restart_action;
  }
  if (action) {
    action();
    std::abort();  // a test action throws or exits; never falls through
  }
  exec_self(std::move(path));
  std::abort();
}

void set_restart_action_for_tests(std::function<void()> action) {
  std::lock_guard lock(g_mu);
  g_restart_action = std::move(action);
}

void reset_exit_hook_for_tests() {
  std::lock_guard lock(g_mu);
  g_ran = false;
  g_steps = {};
  g_quit = nullptr;
  g_restart_action = nullptr;
}

}  // namespace tv::app
