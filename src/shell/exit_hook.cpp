#include "shell/exit_hook.h"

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

ExitPath::ExitPath(std::function<void()> restart_action)
    : restart_action_(std::move(restart_action)) {}

void ExitPath::set_steps(ExitSteps steps) {
  std::lock_guard lock(mu_);
  steps_ = std::move(steps);
}

void ExitPath::run_steps() {
  ExitSteps steps;
  {
    std::lock_guard lock(mu_);
    if (ran_) return;
    ran_ = true;
    steps = steps_;
  }
  if (steps.install_update_on_quit) steps.install_update_on_quit();
  if (steps.clear_running_marker) steps.clear_running_marker();
}

void ExitPath::set_install_update_on_quit(std::function<void()> install) {
  std::lock_guard lock(mu_);
  steps_.install_update_on_quit = std::move(install);
}

void ExitPath::set_release_before_restart(std::function<void()> release) {
  std::lock_guard lock(mu_);
  release_before_restart_ = std::move(release);
}

void ExitPath::restart_into_update() {
  std::string path = running_executable_path();
  std::function<void()> release;
  {
    std::lock_guard lock(mu_);
    ran_ = true;  // the steps never run in this process now
    release = release_before_restart_;
  }
  if (release) release();
  if (restart_action_) {
    restart_action_();
    std::abort();
  }
  exec_self(std::move(path));
  std::abort();
}

void ExitPath::set_requester(std::function<void(int)> quit) {
  std::lock_guard lock(mu_);
  quit_ = std::move(quit);
}

void ExitPath::request_exit(int code) {
  std::function<void(int)> quit;
  {
    std::lock_guard lock(mu_);
    quit = quit_;
  }
  if (quit) {
    quit(code);
    return;
  }
  // No loop runs (yet): end here, through the same steps.
  run_steps();
  std::exit(code);
}

void ExitPath::restart() {
  // Taken before the steps, which may install a pending update over the file.
  std::string path = running_executable_path();
  run_steps();
  if (restart_action_) {
    restart_action_();
    std::abort();  // a probe's action throws or exits; never falls through
  }
  exec_self(std::move(path));
  std::abort();
}

}  // namespace tv::app
