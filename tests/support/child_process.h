// Child processes and a private X server for tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tv::testing {

// A program started with extra environment variables, its stdin and stdout
// connected to pipes. The destructor kills it (SIGTERM, then SIGKILL) and
// reaps it.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv,
               const std::map<std::string, std::string>& extra_env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // The next line of its stdout, or nothing when it ended or time ran out.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  void close_stdin();
  // Waits for the exit status; nothing when it did not end in time.
  std::optional<int> wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::optional<int> status_;
};

// Xvfb on a free display number (chosen by the server), stopped at the end.
class XServer {
 public:
  XServer();
  ~XServer();
  bool running() const { return !display_.empty(); }
  const std::string& display() const { return display_; }  // ":N"

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Runs a command to the end and returns its stdout (empty on failure).
std::string run_capture(const std::vector<std::string>& argv,
                        const std::map<std::string, std::string>& extra_env = {});

}  // namespace tv::testing
