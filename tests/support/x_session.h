// A private X display for one test: Xvfb on a display number it picks itself
// (-displayfd), optionally with openbox as window manager, stopped with the
// object. Also a child-process helper with line-based I/O for the programs a
// test drives on that display.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tv::testing {

class ChildProcess {
 public:
  // What the child's environment is: the test's own with the given
  // variables added (a name given replaces the inherited one), or the given
  // variables alone.
  enum class Env { kInherit, kOnly };

  // Starts argv[0] (searched on PATH) with `env` ("NAME=value") as `mode`
  // says. stdin/stdout are pipes when `pipes` is true.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               bool pipes = false, Env mode = Env::kInherit);
  ~ChildProcess();  // SIGTERM, then SIGKILL after a second; always reaped
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Waits for the child to end; its exit status (-1 when killed by a signal).
  int wait_exit();
  // One line of the child's stdout, without its "\n" (the last may lack
  // one); nothing at the timeout or the end of the output.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  void write_line(const std::string& line);

 private:
  pid_t pid_ = -1;
  int in_fd_ = -1, out_fd_ = -1;
  std::string buffer_;
  bool reaped_ = false;
};

// Runs a program to its end with `env_extra` added to the environment; all
// it wrote to stdout.
std::string capture_output(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env_extra);

// The variables that keep a GTK/WebKit child's config, data and cache
// folders below `root` and WebKit off the GPU.
std::vector<std::string> webkit_child_env(const std::filesystem::path& root);

struct WindowFacts {
  int count = 0;  // windows with that name
  int width = -1;
  int height = -1;
  std::string map_state;  // as xwininfo says it ("IsViewable", "IsUnMapped")
};

class XSession {
 public:
  struct Options {
    int width = 1280, height = 1024;
    bool window_manager = true;
  };
  XSession();
  explicit XSession(Options options);
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  // ":N".
  const std::string& display() const { return display_; }
  // "DISPLAY=:N" plus the variables that keep GTK off the session's buses.
  std::vector<std::string> env() const;
  // Runs a program on this display and waits for it; its exit status.
  int run(const std::vector<std::string>& argv) const;
  // The windows on this display whose name is exactly `title`, and the
  // first one's size and map state.
  WindowFacts window_facts(const std::string& title) const;

 private:
  std::optional<ChildProcess> server_;
  std::optional<ChildProcess> wm_;
  std::string display_;
};

// Polls `condition` every `interval` until it holds or `timeout` ends.
template <class F>
bool wait_until(F condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval = std::chrono::milliseconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    struct timespec ts {
      interval.count() / 1000, (interval.count() % 1000) * 1'000'000
    };
    nanosleep(&ts, nullptr);
  }
  return true;
}

// The end-to-end tests' wait for the program: every 50 ms (some looks start
// a tool such as xdotool), for at most `timeout`.
template <class F>
bool eventually(F&& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  return wait_until(std::forward<F>(condition), timeout, std::chrono::milliseconds(50));
}

}  // namespace tv::testing
