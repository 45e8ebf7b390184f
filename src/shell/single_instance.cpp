#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "build_config.h"
#include "platform/app_log.h"
#include "runtime/assign_or_return.h"
#include "runtime/clock.h"
#include "runtime/keep_aside.h"
#include "runtime/strict_json.h"
#include "runtime/threads.h"

namespace tv::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
// The whole hand-over message must arrive within this time.
constexpr int kMessageDeadlineMs = 3000;
// Hand-overs read at once; a real second start needs one.
constexpr std::size_t kMaxOpenHandOvers = 32;
constexpr int kAckTimeoutMs = 5000;
constexpr char kAck = 'k';

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() >= sizeof(addr.sun_path)) return err("socket path too long: " + p);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Waits until `fd` is readable; false on timeout or error.
bool wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// Moves an entry that is not what we keep under its name (a link, a file, a
// folder where a socket goes) to "{name}.aside-{secs}" beside it, so the
// name is free for ours and nothing of it is lost or followed.
Status set_aside(const fs::path& path) {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(real_clock().system_now().time_since_epoch())
          .count();
  auto moved = keep_aside(path, path.filename().string() + ".aside",
                          secs < 0 ? 0 : static_cast<std::uint64_t>(secs), "");
  if (!moved) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return {};  // another start moved it
    return err("could not set aside " + path.string() + ": " + moved.error());
  }
  append_log_line("[app] " + path.filename().string() + " was not ours; set aside as " +
                  moved->filename().string());
  return {};
}

// The lock file, opened without following a link and without blocking. A
// link, a folder or a socket in its place cannot be a lock that a running
// instance holds: it is set aside and the lock made afresh.
int open_lock_file(const fs::path& lock_path) {
  constexpr int kFlags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd = ::open(lock_path.c_str(), kFlags, 0600);
  if (fd >= 0) return fd;
  const int e = errno;
  if (e != ELOOP && e != EISDIR && e != ENXIO && e != EACCES && e != EPERM) return -1;
  if (!set_aside(lock_path)) {
    errno = e;
    return -1;
  }
  return ::open(lock_path.c_str(), kFlags, 0600);
}

}  // namespace

// ---- the folder ----------------------------------------------------------------

Status ensure_private_dir(const fs::path& dir) {
  struct stat st {};
  for (int attempt = 0;; ++attempt) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      return err(errno_text(("could not create " + dir.string()).c_str()));
    }
    if (::lstat(dir.c_str(), &st) != 0)
      return err(errno_text(("could not read " + dir.string()).c_str()));
    if (S_ISDIR(st.st_mode)) break;
    // A link or a file of this user's where the folder goes: set aside,
    // never followed. One of another user's is refused.
    if (attempt > 0 || st.st_uid != ::getuid()) return err(dir.string() + " is not a folder");
    if (auto moved = set_aside(dir); !moved) return moved;
  }
  if (st.st_uid != ::getuid()) return err(dir.string() + " belongs to another user");
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return err(errno_text(("could not make " + dir.string() + " private").c_str()));
  }
  return {};
}

Result<fs::path> single_instance_dir() {
  fs::path dir;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') {
    dir = fs::path(runtime) / build::kAppIdentifier;
  } else {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    dir = tmp / (std::string(build::kAppIdentifier) + "-" + std::to_string(::getuid()));
  }
  TV_TRY(ensure_private_dir(dir));
  return dir;
}

// ---- the message ---------------------------------------------------------------

std::string encode_launch(const LaunchInfo& launch) {
  json::Json j = json::Json::object();
  j["args"] = launch.args;
  j["cwd"] = launch.cwd;
  return json::dump_compact(j);
}

Result<LaunchInfo> decode_launch(std::string_view text) {
  TV_ASSIGN_OR_RETURN(auto parsed, json::parse_strict(text));
  const auto& j = parsed;
  if (!j.is_object()) return err("not an object");
  auto args = j.find("args");
  auto cwd = j.find("cwd");
  if (args == j.end() || !args->is_array()) return err("no argument list");
  if (cwd == j.end() || !cwd->is_string()) return err("no working folder");
  LaunchInfo out;
  for (const auto& a : *args) {
    if (!a.is_string()) return err("an argument is not a string");
    out.args.push_back(a.get<std::string>());
  }
  out.cwd = cwd->get<std::string>();
  return out;
}

// ---- the second start ------------------------------------------------------------

Status SingleInstance::hand_over(const fs::path& dir, const LaunchInfo& launch) {
  TV_ASSIGN_OR_RETURN(auto addr, socket_address(dir / kSocketName));
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return err(errno_text("socket"));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    return err(errno_text("connect"));
  }
  if (!write_all(fd.get(), encode_launch(launch))) return err(errno_text("send"));
  ::shutdown(fd.get(), SHUT_WR);
  if (!wait_readable(fd.get(), kAckTimeoutMs)) return err("the running instance did not answer");
  char c = 0;
  if (::recv(fd.get(), &c, 1, 0) != 1 || c != kAck) {
    return err("the running instance refused the hand-over");
  }
  return {};
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(
    const SingleInstanceOptions& options, const LaunchInfo& self) {
  TV_TRY(ensure_private_dir(options.dir));
  const fs::path lock_path = options.dir / kLockName;
  const fs::path socket_path = options.dir / kSocketName;
  TV_ASSIGN_OR_RETURN(auto addr, socket_address(socket_path));

  Fd lock(open_lock_file(lock_path));
  if (lock.get() < 0) return err(errno_text(("could not open " + lock_path.string()).c_str()));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return err(errno_text("flock"));
    // Another instance runs. It binds its socket right after taking the
    // lock, so a refused connection only means it is a moment early.
    Status last = err("no running instance answered");
    const auto deadline = real_clock().now() + std::chrono::seconds(3);
    for (;;) {
      last = hand_over(options.dir, self);
      if (last.ok()) return std::unique_ptr<SingleInstance>();
      if (real_clock().now() >= deadline) break;
      real_clock().sleep_for(std::chrono::milliseconds(50), {});
    }
    return err("could not hand over to the running instance: " + last.error());
  }

  // The lock is ours: a socket file left here is from an instance that died.
  // A folder in its place is set aside.
  if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
    if (auto moved = set_aside(socket_path); !moved) return std::move(moved).take_error();
  }
  Fd listen_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listen_fd.get() < 0) return err(errno_text("socket"));
  if (::bind(listen_fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    return err(errno_text("bind"));
  }
  ::chmod(socket_path.c_str(), 0600);
  if (::listen(listen_fd.get(), 16) != 0) return err(errno_text("listen"));
  return std::unique_ptr<SingleInstance>(
      new SingleInstance(options, lock.release(), listen_fd.release(), socket_path));
}

// ---- the running instance ----------------------------------------------------------

SingleInstance::SingleInstance(SingleInstanceOptions options, int lock_fd, int listen_fd,
                               fs::path socket_path)
    : options_(std::move(options)),
      lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      socket_path_(std::move(socket_path)) {
  if (::pipe2(wake_fd_, O_CLOEXEC) != 0) wake_fd_[0] = wake_fd_[1] = -1;
}

SingleInstance::~SingleInstance() {
  if (wake_fd_[1] >= 0) {
    char c = 1;
    [[maybe_unused]] auto n = ::write(wake_fd_[1], &c, 1);
  }
  if (thread_.joinable()) thread_.join();
  ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  for (int fd : wake_fd_) {
    if (fd >= 0) ::close(fd);
  }
  ::close(lock_fd_);
}

namespace {

// A hand-over in progress: each has its own deadline for the whole message,
// and all of them are served by one poll loop, so a sender that drips its
// bytes or never sends any delays no one but itself.
struct Incoming {
  int fd;
  SteadyTime deadline;
  std::string message;
};

}  // namespace

void SingleInstance::listen(Callback callback) {
  if (thread_.joinable()) return;
  callback_ = std::move(callback);
  thread_ = spawn_named("single-instance", [this](std::stop_token) {
    std::vector<Incoming> open;
    const auto drop = [&open](std::size_t i) {
      ::close(open[i].fd);
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
    };
    for (;;) {
      std::vector<pollfd> fds;
      fds.push_back({listen_fd_, POLLIN, 0});
      fds.push_back({wake_fd_[0], POLLIN, 0});
      const SteadyTime now = real_clock().now();
      int timeout_ms = -1;
      for (const auto& c : open) {
        fds.push_back({c.fd, POLLIN, 0});
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count();
        const int ms = static_cast<int>(std::clamp<std::int64_t>(left + 1, 0, kMessageDeadlineMs));
        if (timeout_ms < 0 || ms < timeout_ms) timeout_ms = ms;
      }
      const int r = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout_ms);
      if (r < 0 && errno != EINTR) break;
      if (r > 0 && wake_fd_[0] >= 0 && fds[1].revents != 0) break;
      // Serve what arrived, newest connections last; finished ones close.
      for (std::size_t i = open.size(); i-- > 0;) {
        const short ev = fds[i + 2].revents;
        if (ev == 0) continue;
        switch (read_some(open[i].fd, open[i].message)) {
          case ReadState::kMore:
            continue;
          case ReadState::kComplete:
            finish(open[i].fd, open[i].message);
            break;
          case ReadState::kFailed:
            break;
        }
        drop(i);
      }
      const SteadyTime after = real_clock().now();
      for (std::size_t i = open.size(); i-- > 0;) {
        if (after < open[i].deadline) continue;
        append_log_line("[app] second launch refused: the message did not arrive in time");
        drop(i);
      }
      if (r > 0 && (fds[0].revents & POLLIN)) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0 && !sender_allowed(fd)) {
          ::close(fd);
        } else if (fd >= 0) {
          // At the cap, the connection held longest gives way: a crowd of
          // idle connections cannot keep a real second start waiting.
          if (open.size() >= kMaxOpenHandOvers) {
            append_log_line("[app] second launch refused: too many connections at once");
            drop(0);
          }
          open.push_back(
              {fd, real_clock().now() + std::chrono::milliseconds(kMessageDeadlineMs), {}});
        }
      }
    }
    for (auto& c : open) ::close(c.fd);
  });
}

bool SingleInstance::sender_allowed(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
    append_log_line("[app] second launch refused: sender unknown");
    return false;
  }
  if (cred.uid != options_.allowed_uid) {
    append_log_line("[app] second launch refused: sender uid " + std::to_string(cred.uid) +
                    " is not this user's");
    return false;
  }
  return true;
}

SingleInstance::ReadState SingleInstance::read_some(int fd, std::string& message) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return errno == EAGAIN || errno == EWOULDBLOCK ? ReadState::kMore : ReadState::kFailed;
    if (n == 0) return ReadState::kComplete;
    message.append(buf, static_cast<std::size_t>(n));
    if (message.size() > options_.max_bytes) {
      append_log_line("[app] second launch refused: message over " +
                      std::to_string(options_.max_bytes) + " bytes");
      return ReadState::kFailed;
    }
  }
}

void SingleInstance::finish(int fd, const std::string& message) {
  auto launch = decode_launch(message);
  if (!launch) {
    append_log_line("[app] second launch refused: unreadable message (" + launch.error() + ")");
    return;
  }
  try {
    if (callback_) callback_(std::move(*launch));
  } catch (...) {
    // The receiver handles its own failures; the listener keeps serving.
  }
  // One byte into an empty socket buffer: never blocks.
  write_all(fd, std::string_view(&kAck, 1));
}

}  // namespace tv::app
