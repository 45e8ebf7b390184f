/*
 * A scripted HTTP server on loopback: one catch-all handler records a request, asks answer() which
 * reply was scripted for it, then turns that reply into a response that may be late, streamed,
 * stalled or cut short. The constructor registers the handler, listen_on() binds the port and
 * starts the serving thread, and the destructor releases waiting replies before it stops the
 * server. Handlers run on the server's own threads while the test scripts routes and reads the
 * record, so mu_ guards the routes, the record and the released flag.
 */
#include "fake_service/fake_service.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "fake_service/private_loopback.h"
#include "runtime/threads.h"

namespace tv::testing {
namespace {

// The size check comes first because this form of std::equal reads as many characters from b as a
// has. The casts keep std::tolower defined for bytes above 127.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool RecordedRequest::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return same_name(h.first, name); });
}

std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (same_name(k, name)) return v;
  return {};
}

// Unlike header names, query names are matched with their case. An absent name gives nullopt, so
// it can be told apart from a name sent with an empty value.
std::optional<std::string> RecordedRequest::query_value(std::string_view name) const {
  for (const auto& [k, v] : query)
    if (k == name) return v;
  return std::nullopt;
}

struct FakeService::Impl {
  httplib::Server server;
};

// A route answers either from its handler or, without one, from its list of replies; `next` counts
// the requests the list has answered and changes only under mu_.
struct FakeService::Route {
  std::string method;
  std::string path;
  std::vector<FakeReply> replies;
  std::size_t next = 0;
  FakeHandler handler;
};

FakeService::FakeService(int port) : FakeService(Unbound{}) {
  if (!listen_on(port)) {
    std::fprintf(stderr, "fake service: cannot listen on 127.0.0.1:%d\n", port);
    std::abort();
  }
}

FakeService::FakeService(Unbound) : impl_(std::make_unique<Impl>()) {
  auto& svr = impl_->server;
  // The fake's port is its own: never shared with another listener (the
  // library's default would let a second server of this user bind the same
  // port and take half of the connections), and never handed to a program
  // the test starts, which would keep it taken after the fake stops.
  svr.set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
  });
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    rec.target = req.target;
    for (const auto& [k, v] : req.headers) rec.headers.emplace_back(k, v);
    for (const auto& [k, v] : req.params) rec.query.emplace_back(k, v);
    rec.body = req.body;
    for (const auto& [name, f] : req.files)
      rec.parts.push_back(RecordedPart{f.name, f.filename, f.content_type, f.content});
    {
      // Recorded before the reply is chosen, so a test can already see a request whose answer is
      // still delayed or stalled. The lock ends with this block because answer() takes mu_ again.
      std::lock_guard lock(mu_);
      requests_.push_back(rec);
    }
    FakeReply reply = answer(rec);
    if (reply.delay.count() > 0) {
      std::unique_lock lock(mu_);
      // A release cuts the delay short, and the reply is then still sent.
      released_cv_.wait_for(lock, reply.delay, [this] { return released_; });
    }
    if (reply.stall == Stall::BeforeHeaders) stall_until_released();
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (!reply.pieces.empty() || reply.hang_after_pieces) {
      // The provider runs after this handler has returned and `reply` is gone, so it shares
      // ownership of a copy of the pieces.
      auto pieces = std::make_shared<std::vector<FakeReply::Piece>>(reply.pieces);
      const bool hang = reply.hang_after_pieces;
      res.set_chunked_content_provider(
          reply.content_type, [this, pieces, hang](std::size_t, httplib::DataSink& sink) {
            for (const auto& p : *pieces) {
              if (p.delay.count() > 0) {
                std::unique_lock lock(mu_);
                // True here means the fake was released during the wait: the stream is broken off
                // rather than finished.
                if (released_cv_.wait_for(lock, p.delay, [this] { return released_; }))
                  return false;
              }
              if (p.before) p.before();
              if (!p.bytes.empty() && !sink.write(p.bytes.data(), p.bytes.size())) return false;
            }
            if (hang) {
              stall_until_released();
              return false;
            }
            sink.done();
            return true;
          });
    } else if (reply.stall == Stall::InBody || reply.cut_body_after) {
      auto body = std::make_shared<std::string>(reply.body);
      // Without cut_body_after half the body is sent: 5 of 10 bytes. A cut beyond the end is
      // capped at the body's size.
      const std::size_t keep =
          std::min(reply.cut_body_after.value_or(body->size() / 2), body->size());
      const bool stall = reply.stall == Stall::InBody;
      // The announced length must exceed what is sent, or the client would see a complete body.
      // With 10 bytes and a cut at 4, 10 are announced; with a cut at 10 or more, 11 are.
      res.set_content_provider(
          body->size() + (keep == body->size() ? 1 : 0), reply.content_type,
          [this, body, keep, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset == 0 && keep > 0) sink.write(body->data(), keep);
            if (stall) stall_until_released();
            return false;  // breaks the connection with the body unfinished
          });
    } else if (!reply.body.empty()) {
      res.set_content(reply.body, reply.content_type);
    }
  };
  svr.Get(".*", handle);
  svr.Post(".*", handle);
  svr.Put(".*", handle);
  svr.Patch(".*", handle);
  svr.Delete(".*", handle);
  svr.Options(".*", handle);
}

// A fixed port is tried up to 200 times, 50 ms apart, so a failure takes about 10 seconds to
// report. On failure port_ stays at zero or below and no thread is started.
bool FakeService::listen_on(int port) {
  auto& svr = impl_->server;
  if (port == 0) {
    port_ = svr.bind_to_any_port("127.0.0.1");
  } else {
    // Another test program may just have let the port go.
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (svr.bind_to_port("127.0.0.1", port)) {
        port_ = port;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  if (port_ <= 0) return false;
  // Returning only once the server runs means a stop() right afterwards takes effect. The thread
  // ignores its stop token; the server's stop() is what ends it.
  thread_ =
      spawn_named("fake-service", [this](std::stop_token) { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

std::unique_ptr<FakeService> FakeService::on_trusted_port() {
  // On a loopback of its own the port is this test's alone: no turn to wait.
  if (in_private_loopback()) {
    std::unique_ptr<FakeService> fake(new FakeService(Unbound{}));
    if (!fake->listen_on(kTrustedTestPort)) {
      std::fprintf(stderr, "fake service: %s\n", std::string(kTrustedPortTaken).c_str());
      return nullptr;
    }
    return fake;
  }
  const auto lock_path = std::filesystem::temp_directory_path() /
                         ("talvoruna-fake-service-" + std::to_string(kTrustedTestPort) + ".lock");
  // flock() waits here until the previous holder closes its descriptor. Close-on-exec matters
  // because a child process that inherited the descriptor would keep the lock after this fake is
  // gone.
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
    std::fprintf(stderr, "fake service: cannot lock %s\n", lock_path.c_str());
    std::abort();
  }
  std::unique_ptr<FakeService> fake(new FakeService(Unbound{}));
  // With the lock held no test of ours is on the port: whatever holds it
  // is another program.
  if (!fake->listen_on(kTrustedTestPort)) {
    ::close(fd);
    std::fprintf(stderr, "fake service: %s\n", std::string(kTrustedPortTaken).c_str());
    return nullptr;
  }
  // From here the fake owns the lock and holds it until its destructor.
  fake->lock_fd_ = fd;
  return fake;
}

FakeService::~FakeService() {
  // Must come first: handlers still waiting on released_cv_ would otherwise keep the serving
  // thread from finishing, and the join below would hang. The lock goes last, when the port is
  // free for the next holder.
  release_stalled();
  impl_->server.stop();
  if (thread_.joinable()) thread_.join();
  if (lock_fd_ >= 0) ::close(lock_fd_);  // also lets the lock go
}

std::string FakeService::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeService::on(std::string method, std::string path, std::vector<FakeReply> replies) {
  auto route = std::make_shared<Route>();
  route->method = std::move(method);
  route->path = std::move(path);
  route->replies = std::move(replies);
  std::lock_guard lock(mu_);
  routes_.push_back(std::move(route));
}

void FakeService::on(std::string method, std::string path, FakeHandler handler) {
  auto route = std::make_shared<Route>();
  route->method = std::move(method);
  route->path = std::move(path);
  route->handler = std::move(handler);
  std::lock_guard lock(mu_);
  routes_.push_back(std::move(route));
}

void FakeService::otherwise(FakeHandler handler) {
  std::lock_guard lock(mu_);
  unrouted_ = std::move(handler);
}

// mu_ is held only to pick the route or reply. Handlers run without it, so they may call on() or
// requests() themselves, and the shared pointer keeps the route alive meanwhile.
FakeReply FakeService::answer(const RecordedRequest& request) {
  std::shared_ptr<Route> route;
  {
    std::lock_guard lock(mu_);
    // The route scripted last wins, so a test can override an earlier one.
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it)
      if ((*it)->method == request.method && (*it)->path == request.path) {
        route = *it;
        break;
      }
    if (route && !route->handler) {
      if (route->replies.empty()) return FakeReply::json(204, "");
      // With two replies, successive requests get indexes 0, 1, 1 and so on.
      const std::size_t i = std::min(route->next, route->replies.size() - 1);
      ++route->next;
      return route->replies[i];
    }
  }
  if (route) return route->handler(request);
  FakeHandler unrouted;
  {
    std::lock_guard lock(mu_);
    unrouted = unrouted_;
  }
  if (unrouted) return unrouted(request);
  return FakeReply::json(404, R"({"error":"no such route in the fake service"})");
}

void FakeService::stall_until_released() {
  std::unique_lock lock(mu_);
  released_cv_.wait(lock, [this] { return released_; });
}

// The release is permanent: released_ is never reset, so later delays and stalls end at once too.
// Setting it under mu_ keeps a waiter from missing the wake-up between its check and its sleep.
void FakeService::release_stalled() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  released_cv_.notify_all();
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<RecordedRequest> FakeService::requests_to(std::string_view path) const {
  std::lock_guard lock(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_)
    if (r.path == path) out.push_back(r);
  return out;
}

// Forgets the record only; routes stay, and their reply lists continue where they were.
void FakeService::clear_requests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

}  // namespace tv::testing
