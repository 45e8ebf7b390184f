/*
 * Starts programs with posix_spawnp and talks to them over pipes. Each constructor makes its
 * pipes, spawns, then closes the child's ends in the parent, so that a read can see end of file
 * once the child is gone. Pipes are opened close-on-exec, and the copies made by dup2 are what the
 * child keeps. Every started child is reaped once: by wait(), by stop() from a destructor, or at
 * the end of run_capture().
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace tv::testing {

namespace {

// An inherited variable that `extra` also names is left out before the new pairs are appended, so
// the child never sees two values for such a name.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    const auto eq = kv.find('=');
    if (eq != std::string::npos && extra.count(kv.substr(0, eq))) continue;
    env.push_back(kv);
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

// The pointers lead into the strings of `v`, which must outlive them unchanged; the closing null
// ends the array for exec.
std::vector<char*> pointers(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (auto& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// A negative descriptor means that stream is inherited or that close is skipped. Returns -1 when
// the program could not be started.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra,
            int in_fd, int out_fd, int close_a, int close_b, const std::vector<int>& keep = {}) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in_fd >= 0) posix_spawn_file_actions_adddup2(&fa, in_fd, STDIN_FILENO);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, STDOUT_FILENO);
  if (close_a >= 0) posix_spawn_file_actions_addclose(&fa, close_a);
  if (close_b >= 0) posix_spawn_file_actions_addclose(&fa, close_b);
  (void)keep;
  std::vector<std::string> args = argv;
  auto env = environment_with(extra);
  auto argp = pointers(args);
  auto envp = pointers(env);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argp[0], &fa, nullptr, argp.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// The guard matters because kill() takes 0 and negative ids as process groups or all processes.
// The child gets 50 looks 20 ms apart, about one second, to end on SIGTERM.
void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& extra_env) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  pid_ = spawn(argv, extra_env, in[0], out[1], -1, -1);
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_ = out[0];
}

ChildProcess::~ChildProcess() {
  close_stdin();
  // A known status means the child is already reaped and its id may belong to another process, so
  // no signal is sent.
  if (!status_) stop(pid_);
  if (out_ >= 0) ::close(out_);
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Buffered text is served first: after reading "a\nb" this returns "a" and keeps "b" for the
    // next call.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    // One deadline covers all the reads, so a child that sends a line in small pieces cannot
    // stretch the timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

void ChildProcess::close_stdin() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  // A child can be reaped only once, so later calls answer from the kept status.
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      // Death by a signal is told as a shell does: SIGKILL, 9, gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

XServer::XServer() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  // The server picks a free display and writes its number to the pipe.
  const std::string fd = "3";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
  std::vector<std::string> args = {"Xvfb",        "-displayfd", fd,    "-screen", "0",
                                   "1280x800x24", "-nolisten",  "tcp", "-noreset"};
  auto argp = pointers(args);
  if (posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argp.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Reads byte by byte until the newline, so "99\n" gives display ":99". If the server exits
  // early, the read ends the loop before the 20 seconds are up.
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    if (poll(&p, 1, 200) <= 0) continue;
    char c;
    if (::read(fds[0], &c, 1) != 1) break;
    if (c == '\n') break;
    number.push_back(c);
  }
  ::close(fds[0]);
  if (!number.empty()) display_ = ":" + number;
}

XServer::~XServer() { stop(pid_); }

std::string run_capture(const std::vector<std::string>& argv,
                        const std::map<std::string, std::string>& extra_env) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  const pid_t pid = spawn(argv, extra_env, -1, out[1], -1, -1);
  ::close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  // Reading to end of file before waiting keeps a child with much output from blocking on a full
  // pipe.
  while (pid > 0 && (n = ::read(out[0], buf, sizeof buf)) > 0)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return text;
}

}  // namespace tv::testing
