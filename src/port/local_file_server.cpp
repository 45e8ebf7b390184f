#include "port/local_file_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <list>
#include <mutex>
#include <string_view>
#include <vector>

#include "port/local_file_access.h"
#include "port/secret_key.h"
#include "runtime/http_status.h"
#include "runtime/text.h"
#include "runtime/threads.h"

namespace tv::port {

namespace {

using Clock = std::chrono::steady_clock;

// Two players and a seek while one still answers are the most pages ask for;
// a connection past this is closed at once and the page asks again.
constexpr int kMaxConnections = 8;
constexpr std::size_t kMaxHeadBytes = 8192;
constexpr auto kHeadTime = std::chrono::seconds(5);
// A connection first sends its request line within this, before it may take
// one of the slots above: only a line whose path carries the secret prefix
// gets one, every other is answered 404 and closed at once. So clients that
// do not know the secret cannot hold the slots the player needs.
constexpr auto kRequestLineTime = std::chrono::seconds(2);
// Connections still sending their request line, at most; one more is closed.
constexpr std::size_t kMaxPendingLines = 64;
// A reader that stops reading (a paused player) is let go after this; the
// player asks again from where it stands when it goes on.
constexpr auto kStalledWrite = std::chrono::seconds(15);
constexpr std::size_t kPieceBytes = 64 * 1024;

struct Request {
  std::string method;
  std::string target;
  std::string host;
  std::string range;
};

// The request line and the headers this server reads; nothing when the
// head is not HTTP/1.x.
std::optional<Request> parse_head(std::string_view head) {
  Request r;
  auto line_end = head.find("\r\n");
  const std::string_view first = head.substr(0, line_end);
  const auto sp1 = first.find(' ');
  const auto sp2 = first.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 <= sp1) return std::nullopt;
  r.method = std::string(first.substr(0, sp1));
  r.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
  if (first.substr(sp2 + 1).substr(0, 7) != "HTTP/1.") return std::nullopt;
  while (line_end != std::string_view::npos) {
    const auto start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = text::trim_white_space(line.substr(colon + 1));
    const std::string lower = text::ascii_lower(name);
    if (lower == "host") r.host = std::string(value);
    if (lower == "range") r.range = std::string(value);
  }
  return r;
}

}  // namespace

struct LocalFileServer::Impl {
  ConfigDir config_dir;
  std::string page_origin;
  std::string secret = random_key_hex();
  std::string host;  // "127.0.0.1:PORT", the only Host a request may name
  std::string base;
  int listen_fd = -1;
  int wake[2] = {-1, -1};  // readable once the server stops
  std::jthread acceptor;

  struct Worker {
    std::jthread thread;
    std::atomic<bool> done{false};
  };
  std::mutex mu;
  std::list<Worker> workers;

  ~Impl() {
    if (listen_fd >= 0) ::close(listen_fd);
    for (int fd : wake) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Waits until `fd` is ready for `events`, the server stops or the time is
  // up; true only when it is ready.
  bool wait_for(int fd, short events, Clock::time_point deadline) const {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p[2] = {{fd, events, 0}, {wake[0], POLLIN, 0}};
      const int n = ::poll(p, 2, static_cast<int>(left));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || p[1].revents) return false;
      return (p[0].revents & (events | POLLERR | POLLHUP)) != 0;
    }
  }

  bool send_all(int fd, const char* data, std::size_t size) const {
    while (size > 0) {
      if (!wait_for(fd, POLLOUT, Clock::now() + kStalledWrite)) return false;
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // The path after "/SECRET/", still percent-encoded, without a query.
  std::optional<std::string> file_path(const std::string& target) const {
    const std::size_t end = 1 + secret.size();
    if (target.size() < end + 1 || target[0] != '/' || target[end] != '/') return std::nullopt;
    if (!same_secret(std::string_view(target).substr(1, secret.size()), secret)) {
      return std::nullopt;
    }
    std::string rest = target.substr(end + 1);
    if (auto q = rest.find_first_of("?#"); q != std::string::npos) rest.resize(q);
    return rest;
  }

  // The target of a request line ("METHOD TARGET VERSION"), or nothing.
  static std::optional<std::string_view> line_target(std::string_view line) {
    const auto sp1 = line.find(' ');
    const auto sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 <= sp1) return std::nullopt;
    return line.substr(sp1 + 1, sp2 - sp1 - 1);
  }

  // `head` holds what the gate already read (the request line at least).
  void answer(int fd, std::string head) const {
    const auto deadline = Clock::now() + kHeadTime;
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (head.size() > kMaxHeadBytes || !wait_for(fd, POLLIN, deadline)) return;
      char buf[2048];
      const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return;
      head.append(buf, static_cast<std::size_t>(n));
    }
    head.resize(head.find("\r\n\r\n"));
    const auto req = parse_head(head);
    if (!req) return reply(fd, 400, {});
    // Only our own address: a page of a name rebound to the loopback never
    // gets an answer, whatever it guesses.
    const auto path = req->host == host ? file_path(req->target) : std::nullopt;
    if (!path) return reply(fd, 404, {});
    if (req->method == "OPTIONS") {
      // A page's read with a Range header asks first whether it may send one.
      return reply(fd, 204, {},
                   "Access-Control-Allow-Methods: GET, HEAD\r\n"
                   "Access-Control-Allow-Headers: Range\r\n");
    }
    if (req->method != "GET" && req->method != "HEAD") return reply(fd, 405, {});
    LocalFileStream a =
        open_local_file(*path, req->range, config_dir ? config_dir() : std::nullopt);
    if (req->method == "HEAD") a.pieces.reset();
    reply(fd, a.status, a);
  }

  std::string reply_head(int status, const LocalFileStream& a, const std::string& extra) const {
    std::string head = "HTTP/1.1 " + http::status_line_text(status) + "\r\n";
    if (!a.content_type.empty()) head += "Content-Type: " + a.content_type + "\r\n";
    const std::uint64_t length = status >= 300 ? 0 : a.length;
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    if (!a.content_range.empty()) head += "Content-Range: " + a.content_range + "\r\n";
    head += "Accept-Ranges: bytes\r\n";
    head += "Access-Control-Allow-Origin: " + page_origin + "\r\n";
    head +=
        "Access-Control-Expose-Headers: Content-Range, Accept-Ranges, Content-Length, "
        "Content-Security-Policy, X-Content-Type-Options\r\n";
    // Saved files are data, never documents: should one be shown as a page
    // anyway, it runs no script and its type is not guessed from its bytes.
    head += "Content-Security-Policy: sandbox\r\nX-Content-Type-Options: nosniff\r\n";
    head += "Cache-Control: no-store\r\nConnection: close\r\n" + extra + "\r\n";
    return head;
  }

  void reply(int fd, int status, LocalFileStream a, const std::string& extra = "") const {
    const std::string head = reply_head(status, a, extra);
    if (!send_all(fd, head.data(), head.size()) || !a.pieces || status >= 300) return;
    char buf[kPieceBytes];
    for (;;) {
      auto n = a.pieces->read(buf, sizeof buf);
      if (!n || *n == 0 || !send_all(fd, buf, *n)) return;
    }
  }

  // A connection whose request line is still coming.
  struct PendingLine {
    int fd;
    std::string head;
    Clock::time_point deadline;
    bool ended = false;  // the peer closed or failed
  };

  // Hands a connection whose request line carries the secret to a worker,
  // when a slot is free.
  void start_worker(int fd, std::string head) {
    std::lock_guard lock(mu);
    workers.remove_if([](Worker& w) {
      if (!w.done) return false;
      w.thread.join();
      return true;
    });
    if (static_cast<int>(workers.size()) >= kMaxConnections) {
      ::close(fd);
      return;
    }
    Worker& w = workers.emplace_back();
    w.thread = spawn_named("local-file", [this, fd, &w, head = std::move(head)](std::stop_token) {
      answer(fd, head);
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
      w.done = true;
    });
  }

  // A 404 without waiting for anything (the head fits a fresh socket's
  // buffer), what else came is read away so the close does not reset the
  // answer, and the connection is closed.
  void refuse_line(int fd) const {
    const std::string head = reply_head(404, {}, "");
    (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    char buf[2048];
    while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  // Decides a pending connection: true when it has left the gate (to a
  // worker, refused or dropped).
  bool settle(PendingLine& c, Clock::time_point now) {
    const auto line_end = c.head.find("\r\n");
    if (line_end == std::string::npos) {
      if (c.ended || c.head.size() > kMaxHeadBytes || now >= c.deadline) {
        ::close(c.fd);
        return true;
      }
      return false;
    }
    // The whole line is in before the prefix is compared, in one constant-
    // time step: when a connection is let through never tells how much of
    // a guess was right.
    const auto target = line_target(std::string_view(c.head).substr(0, line_end));
    if (target && file_path(std::string(*target))) {
      start_worker(c.fd, std::move(c.head));
    } else {
      refuse_line(c.fd);
    }
    return true;
  }

  void accept_loop() {
    std::vector<PendingLine> pending;
    std::vector<pollfd> p;
    for (;;) {
      p.assign({{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}});
      int timeout = -1;
      const auto now = Clock::now();
      for (const auto& c : pending) {
        p.push_back({c.fd, POLLIN, 0});
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now).count();
        const int ms = static_cast<int>(std::max<long long>(left, 0));
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
      }
      if (::poll(p.data(), p.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (p[1].revents) break;
      for (std::size_t i = 0; i < pending.size(); ++i) {
        if (!p[i + 2].revents) continue;
        PendingLine& c = pending[i];
        char buf[2048];
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
          c.head.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          c.ended = true;
        }
      }
      const auto settled_at = Clock::now();
      std::erase_if(pending, [&](PendingLine& c) { return settle(c, settled_at); });
      if (p[0].revents & POLLIN) {
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (pending.size() >= kMaxPendingLines) {
          ::close(fd);
          continue;
        }
        pending.push_back({fd, {}, Clock::now() + kRequestLineTime});
      }
    }
    for (auto& c : pending) ::close(c.fd);
  }
};

LocalFileServer::LocalFileServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LocalFileServer::~LocalFileServer() {
  const char one = 1;
  (void)!::write(impl_->wake[1], &one, 1);
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  std::lock_guard lock(impl_->mu);
  for (auto& w : impl_->workers) w.thread.join();
}

const std::string& LocalFileServer::base() const { return impl_->base; }

Result<std::unique_ptr<LocalFileServer>> LocalFileServer::start(ConfigDir config_dir,
                                                                std::string page_origin) {
  auto impl = std::make_unique<Impl>();
  impl->config_dir = std::move(config_dir);
  impl->page_origin = std::move(page_origin);
  if (::pipe2(impl->wake, O_CLOEXEC) != 0) return err("no pipe for the local-file server");
  impl->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listen_fd < 0) return err("no socket for the local-file server");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(impl->listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(impl->listen_fd, 16) != 0 ||
      ::getsockname(impl->listen_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return err("no loopback port to serve local files on");
  }
  impl->host = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  impl->base = "http://" + impl->host + "/" + impl->secret + "/";
  Impl* raw = impl.get();
  impl->acceptor = spawn_named("local-files", [raw](std::stop_token) { raw->accept_loop(); });
  return std::unique_ptr<LocalFileServer>(new LocalFileServer(std::move(impl)));
}

}  // namespace tv::port
