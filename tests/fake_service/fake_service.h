// A stand-in for the service's HTTP API on 127.0.0.1. Each test scripts the
// routes it needs (method + exact path -> replies in order, the last one
// repeating) and afterwards reads the record of every request that arrived:
// method, path, query, headers, body and multipart parts.
//
// Tests bind port 0 and hand the fake's base address to the code under test.
// The exception is code that takes its address from the settings: it can only
// reach the build's loopback staging address (the trusted test port, 18790),
// so only tests of such code use FakeService::on_trusted_port() (the account
// tests keep them in fixtures named "...AtStagingAddress..."). A test
// process that has a loopback of its own (fake_service/private_loopback.h)
// just listens there; elsewhere it takes a machine-wide file lock first, so
// such tests run one at a time even when ctest runs programs in parallel.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tv::testing {

struct RecordedPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent, with the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::pair<std::string, std::string>> query;
  std::string body;
  std::vector<RecordedPart> parts;

  bool has_header(std::string_view name) const;
  // The first header of that name (case-insensitive); empty when absent.
  std::string header(std::string_view name) const;
  std::optional<std::string> query_value(std::string_view name) const;
};

enum class Stall {
  None,
  BeforeHeaders,  // never answer (until the fake stops)
  InBody,         // send the headers and part of the body, then hang
};

struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};
  Stall stall = Stall::None;
  // Announce the whole body but close the connection after this many bytes.
  std::optional<std::size_t> cut_body_after;
  // A streamed body (chunked), in place of `body`: the head goes out at
  // once (after `delay`), then each piece after its own delay; after the
  // last piece the body ends, or, with `hang_after_pieces`, stays open
  // until the fake is released or stops.
  struct Piece {
    std::chrono::milliseconds delay{0};
    std::string bytes;
    // Runs after the delay, just before the piece goes out: a test holds
    // the piece back until something else has happened (it must bound its
    // own wait).
    std::function<void()> before = {};
  };
  std::vector<Piece> pieces;
  bool hang_after_pieces = false;

  static FakeReply json(int status, std::string body) {
    FakeReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  static FakeReply stream(int status, std::vector<Piece> pieces, bool hang = false) {
    FakeReply r;
    r.status = status;
    r.content_type = status >= 200 && status <= 299 ? "text/event-stream" : "application/json";
    r.pieces = std::move(pieces);
    r.hang_after_pieces = hang;
    return r;
  }
  static FakeReply redirect(int status, std::string location) {
    FakeReply r;
    r.status = status;
    r.content_type = "text/plain";
    r.headers.emplace_back("Location", std::move(location));
    return r;
  }
};

using FakeHandler = std::function<FakeReply(const RecordedRequest&)>;

class FakeService {
 public:
  static constexpr int kTrustedTestPort = 18790;
  static constexpr std::string_view kTrustedPortTaken =
      "127.0.0.1:18790, the build's loopback staging address, is taken by another program. "
      "This test must answer there, because the code under test takes its address from the "
      "settings; it cannot run until that program lets the port go.";

  // Listens on 127.0.0.1:`port` (0: a free port). Aborts the test program
  // when it cannot bind.
  explicit FakeService(int port = 0);
  // Waits for the machine-wide lock of the trusted test port, then listens on
  // it. Null when another program holds the port; the test stops there:
  //   ASSERT_TRUE(fake) << FakeService::kTrustedPortTaken;
  static std::unique_ptr<FakeService> on_trusted_port();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:{port}"
  std::string base_url() const;

  // Replies to `method` `path` with `replies` in turn; the last one repeats.
  void on(std::string method, std::string path, std::vector<FakeReply> replies);
  void on(std::string method, std::string path, FakeReply reply) {
    on(std::move(method), std::move(path), std::vector<FakeReply>{std::move(reply)});
  }
  void on(std::string method, std::string path, FakeHandler handler);
  // Answers every request that no route takes (without one: 404), for a
  // fake whose paths carry ids the test does not know beforehand.
  void otherwise(FakeHandler handler);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  void clear_requests();

  // Lets every stalled reply go on (they then end without a body).
  void release_stalled();

 private:
  struct Impl;
  struct Route;
  struct Unbound {};
  explicit FakeService(Unbound);
  // Binds and starts serving; false when the port cannot be had.
  bool listen_on(int port);
  FakeReply answer(const RecordedRequest& request);
  void stall_until_released();

  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::vector<std::shared_ptr<Route>> routes_;
  std::vector<RecordedRequest> requests_;
  FakeHandler unrouted_;
  std::jthread thread_;
  int lock_fd_ = -1;
};

}  // namespace tv::testing
