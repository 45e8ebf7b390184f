/*
 * Starts and reaps child processes, talks to them line by line over pipes, and builds a private X
 * display from two of them. A ChildProcess owns its pid and its ends of the pipes; reaped_ records
 * that the pid has been collected, after which it is neither waited for nor signalled. XSession
 * starts Xvfb, learns the display number through a pipe, then starts openbox if asked and waits
 * until it manages the screen. Questions about windows are answered by running X tools and
 * matching their output.
 */
#include "support/x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace tv::testing {

namespace {

// Whole names are compared: with "DISPLAY=:5" given, an inherited "DISPLAY=:0" is left out and the
// new one appended. Without that the child would hold both, and a lookup would usually find the
// older one first.
std::vector<std::string> merged_env(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string name = kv.substr(0, kv.find('='));
    bool replaced = false;
    for (const auto& x : extra)
      if (x.substr(0, x.find('=')) == name) replaced = true;
    if (!replaced) out.push_back(kv);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// The pointers lead into the strings of `v`, which must stay alive and unchanged until the spawn;
// the null at the end is how the spawn call finds the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env_given, bool pipes, Env mode) {
  std::vector<std::string> args = argv;
  std::vector<std::string> env = mode == Env::kOnly ? env_given : merged_env(env_given);
  auto cargs = c_strings(args);
  auto cenv = c_strings(env);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
  if (pipes) {
    // Close-on-exec keeps these four descriptors out of every child; the copies made on 0 and 1
    // below do not carry the flag, so they alone survive. A stray copy of a write end in another
    // child would hold back the end of the stream.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  }
  // The error comes back as the return value, not in errno, so rc is kept until the descriptors
  // are dealt with.
  int rc = posix_spawnp(&pid_, cargs[0], &fa, nullptr, cargs.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  // The child's ends are closed here, since read_line() sees the end of the output only when no
  // write end is left open.
  if (pipes) {
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    in_fd_ = in_pipe[1];
    out_fd_ = out_pipe[0];
  }
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
}

ChildProcess::~ChildProcess() {
  // Closing stdin first lets a child that reads to the end of its input finish by itself.
  if (in_fd_ >= 0) ::close(in_fd_);
  if (out_fd_ >= 0) ::close(out_fd_);
  // Once reaped, the pid may belong to another process, so no signal may be sent.
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGTERM);
  // running() also reaps, so when the wait succeeds nothing is left to collect.
  if (!wait_until([this] { return !running(); }, std::chrono::milliseconds(1000))) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool ChildProcess::running() {
  if (reaped_) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) reaped_ = true;
  return !reaped_;
}

int ChildProcess::wait_exit() {
  // The status can be collected once: after running() has seen the end, or after an earlier call,
  // the answer is -1.
  if (reaped_) return -1;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  reaped_ = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The buffer comes before the clock, so lines already read are returned even at a zero
    // timeout. If one read brings "a\nb\nc", two calls return "a" and "b", and "c" waits for its
    // newline or the end of the output.
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // An unfinished line stays in buffer_ for the next call.
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n <= 0) {
      // The end of the output: a last line without its "\n".
      if (buffer_.empty()) return std::nullopt;
      return std::exchange(buffer_, std::string());
    }
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

void ChildProcess::write_line(const std::string& line) {
  std::string s = line + "\n";
  [[maybe_unused]] auto n = ::write(in_fd_, s.data(), s.size());
}

std::string capture_output(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env_extra) {
  ChildProcess p(argv, env_extra, true);
  // Reading stops at the end of the output or when no line is completed within 10 seconds; the
  // wait for the exit after it has no limit. A last line without a newline gains one.
  std::string out;
  while (auto line = p.read_line(std::chrono::seconds(10))) out += *line + "\n";
  p.wait_exit();
  return out;
}

std::vector<std::string> webkit_child_env(const std::filesystem::path& root) {
  return {"XDG_CONFIG_HOME=" + (root / "config").string(),
          "XDG_DATA_HOME=" + (root / "data").string(),
          "XDG_CACHE_HOME=" + (root / "cache").string(), "WEBKIT_DISABLE_COMPOSITING_MODE=1",
          "WEBKIT_DISABLE_DMABUF_RENDERER=1"};
}

XSession::XSession() : XSession(Options{}) {}

XSession::XSession(Options options) {
  std::string geometry =
      std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
  // Servers started at the same moment compile the same keymap into one file
  // of the machine's shared keymap folder, named by its digest, and the one
  // that loses the race exits ("Failed to compile keymap"). Such a server is
  // started again, after the other Xvfb has had a moment to load its file.
  std::string number;
  // A newline in `number` is the sign of success. There are up to four starts, with pauses of 150,
  // 300 and 450 ms between them.
  for (int attempt = 0; attempt < 4 && number.find('\n') == std::string::npos; ++attempt) {
    if (attempt > 0) {
      server_.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(150 * attempt));
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // The write end must survive the exec: a plain (non-CLOEXEC) duplicate.
    int keep = ::dup(fds[1]);
    ::close(fds[1]);
    // -noreset: the server keeps its state (monitors set with xrandr) when its
    // last client goes.
    server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(keep),
                                             "-noreset", "-nolisten", "tcp", "-screen", "0",
                                             geometry},
                    std::vector<std::string>{});
    ::close(keep);
    // Xvfb writes the number it chose once it accepts connections.
    number.clear();
    pollfd p{fds[0], POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[32];
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      // Only the server holds the write end by now, so an end of file means it has exited, and the
      // next attempt need not wait out the 20 seconds.
      if (n <= 0) break;
      number.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
  }
  if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start");
  // "7\n" becomes ":7". The variable set next is process-wide, so children that inherit the
  // environment land on this display too.
  display_ = ":" + number.substr(0, number.find('\n'));
  ::setenv("DISPLAY", display_.c_str(), 1);
  if (!options.window_manager) return;
  wm_.emplace(std::vector<std::string>{"openbox", "--sm-disable"}, env());
  // Ready when the manager announces itself on the root window.
  Display* d = XOpenDisplay(display_.c_str());
  if (!d) throw std::runtime_error("cannot open " + display_);
  // False creates the atom if it is not there yet, so the check can begin before openbox has used
  // the name.
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  bool ready = wait_until(
      [&] {
        Atom type;
        int format;
        unsigned long n = 0, after;
        unsigned char* data = nullptr;
        XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format,
                           &n, &after, &data);
        if (data) XFree(data);
        // Until the property exists with the window type, no items come back and n is 0.
        return n == 1;
      },
      std::chrono::seconds(20));
  // Closed before the throw below, so a failed start leaves no connection open.
  XCloseDisplay(d);
  if (!ready) throw std::runtime_error("openbox did not start");
}

XSession::~XSession() {
  // openbox is a client of the server, so it is ended while its display still exists.
  wm_.reset();
  server_.reset();
}

std::vector<std::string> XSession::env() const {
  return {"DISPLAY=" + display_, "GDK_BACKEND=x11", "NO_AT_BRIDGE=1", "GTK_A11Y=none",
          "DBUS_SESSION_BUS_ADDRESS=disabled:"};
}

int XSession::run(const std::vector<std::string>& argv) const {
  ChildProcess p(argv, env());
  return p.wait_exit();
}

WindowFacts XSession::window_facts(const std::string& title) const {
  // The title is put into a search pattern as it is, so characters special to regular expressions
  // act as such.
  const std::string ids = capture_output({"xdotool", "search", "--name", "^" + title + "$"}, env());
  WindowFacts f;
  const std::regex id("([0-9]+)");
  f.count = static_cast<int>(
      std::distance(std::sregex_iterator(ids.begin(), ids.end(), id), std::sregex_iterator()));
  // The match points into the searched string, which is why `ids` and `info` are named variables
  // that outlive it.
  std::smatch m;
  // With no window found, count is 0 and the sizes stay -1.
  if (!std::regex_search(ids, m, id)) return f;
  const std::string info = capture_output({"xwininfo", "-id", m[1].str()}, env());
  if (std::regex_search(info, m, std::regex("Width: ([0-9]+)"))) f.width = std::stoi(m[1].str());
  if (std::regex_search(info, m, std::regex("Height: ([0-9]+)"))) f.height = std::stoi(m[1].str());
  if (std::regex_search(info, m, std::regex("Map State: (\\w+)"))) f.map_state = m[1].str();
  return f;
}

}  // namespace tv::testing
