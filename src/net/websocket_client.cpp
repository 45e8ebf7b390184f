/*
 * Runs a WebSocket client connection, over TLS or plain TCP, on an I/O thread that the connection
 * starts itself. WebSocketClient::connect checks the address and headers, then open() goes through
 * resolve, TCP connect, optional TLS and the WebSocket handshake, each step's handler starting the
 * next. Once open, read_next keeps one read going and puts messages into the incoming channel,
 * while send() queues frames that write_next sends one by one. Callers post work to the I/O thread
 * and wait for its answer, so state_, the write queue and the socket need no lock. shutdown() must
 * join that thread before the members go away.
 */
#include "net/websocket_client.h"

#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <type_traits>

namespace tv::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using beast::error_code;

namespace {

// How long the peer's close handshake may take once it has sent its close
// frame; then the socket is dropped.
constexpr auto kPeerCloseLinger = std::chrono::seconds(1);

bool is_ip_literal(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

Result<WsTarget> parse_ws_url(std::string_view url) {
  WsTarget t;
  std::string_view rest;
  if (url.substr(0, 6) == "wss://") {
    t.secure = true;
    rest = url.substr(6);
  } else if (url.substr(0, 5) == "ws://") {
    t.secure = false;
    rest = url.substr(5);
  } else {
    return err("unsupported address scheme");
  }
  const auto slash = rest.find_first_of("/?");
  // Without a slash or query, slash is npos and substr takes the whole rest as the authority.
  std::string_view authority = rest.substr(0, slash);
  t.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (t.path[0] == '?') t.path = "/" + t.path;
  // Only the authority is searched, so an '@' in the path or query is still accepted.
  if (authority.find('@') != std::string_view::npos) return err("address with user info");
  std::string_view port;
  if (!authority.empty() && authority[0] == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return err("bad address");
    t.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return err("bad address");
      port = after.substr(1);
    }
  } else {
    // With no colon, npos makes the host the whole authority and port stays empty.
    const auto colon = authority.rfind(':');
    t.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (t.host.empty()) return err("address without host");
  // Only ASCII letters are lowered. This comes before the loopback check below and before the host
  // is used for SNI and the certificate name.
  for (char& c : t.host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (port.empty()) {
    t.port = t.secure ? "443" : "80";
  } else {
    // At most five digits means at most 99999, so std::stoi cannot overflow and throw; the range
    // check then rejects 0 and anything above 65535.
    if (port.size() > 5) return err("bad port");
    for (char c : port)
      if (c < '0' || c > '9') return err("bad port");
    if (std::stoi(std::string(port)) == 0 || std::stoi(std::string(port)) > 65535)
      return err("bad port");
    t.port = std::string(port);
  }
  // The path goes into the HTTP request line, where a space or line break would end it early. The
  // unsigned cast keeps bytes from 0x80 up from comparing as negative, so they pass.
  for (char c : t.path)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return err("bad address");
  if (!t.secure && !(http::is_loopback_host(t.host) && http::plain_loopback_http_allowed()))
    return err("plain ws:// is only allowed to a loopback host in a test build");
  return t;
}

// The interface that hides whether the connection is TLS or plain, since Connection is a template
// on that choice. The channel gets the largest possible limit because read_next does the bounding,
// by bytes.
struct WebSocketClient::Impl {
  virtual ~Impl() = default;
  virtual Status send(std::string data, bool binary, std::stop_token stop) = 0;
  virtual void close() = 0;
  virtual void shutdown() = 0;
  std::shared_ptr<IncomingChannel> incoming =
      std::make_shared<IncomingChannel>(std::numeric_limits<std::size_t>::max());
};

namespace {

// A connection moves only forward through these. Closing is entered by our own close() alone; a
// peer close, a failure or shutdown() goes straight to Closed.
enum class State { Connecting, Open, Closing, Closed };

// One send's outcome, shared by the caller (who may give up waiting) and
// the I/O thread (which may finish it later). The first outcome stays.
struct SendWait {
  std::mutex mu;
  // The _any variant is needed for the wait that takes a stop_token.
  std::condition_variable_any cv;
  std::optional<Status> result;
  // May be called more than once for one send: fail_writes can report a frame whose write
  // completes later, and that later result is then ignored. The lock is released before the notify
  // so the woken sender can take it at once.
  void finish(Status s) {
    {
      std::lock_guard lock(mu);
      if (result) return;
      result = std::move(s);
    }
    cv.notify_all();
  }
};

// The bytes of the messages handed out and not yet consumed.
struct UnreadBytes {
  // Atomic because the I/O thread adds to it, while whichever thread drops the last copy of a
  // message subtracts.
  std::atomic<std::size_t> bytes{0};
};

// Charges n bytes for as long as it lives. Messages hold it by shared_ptr, so a 10-byte message
// copied three times counts as 10 until the last copy goes. Copying the share itself is forbidden,
// as it would subtract twice. It co-owns the counter, so a message may outlive its connection.
class UnreadShare {
 public:
  UnreadShare(std::shared_ptr<UnreadBytes> count, std::size_t n) : count_(std::move(count)), n_(n) {
    count_->bytes += n_;
  }
  ~UnreadShare() { count_->bytes -= n_; }
  UnreadShare(const UnreadShare&) = delete;
  UnreadShare& operator=(const UnreadShare&) = delete;

 private:
  std::shared_ptr<UnreadBytes> count_;
  std::size_t n_;
};

template <bool Secure>
class Connection final : public WebSocketClient::Impl {
 public:
  using Ws = std::conditional_t<Secure, websocket::stream<ssl::stream<beast::tcp_stream>>,
                                websocket::stream<beast::tcp_stream>>;

  // Prepares the stream and starts the I/O thread last, when every member it can touch exists. The
  // work guard keeps run() from returning while no operation is pending. A clock given in the
  // options is kept by reference and must outlive the connection.
  Connection(WsTarget target, const ConnectOptions& options)
      : target_(std::move(target)),
        headers_(options.headers),
        timeout_(options.timeout),
        send_timeout_(options.send_timeout),
        max_unread_(options.max_unread_bytes),
        clock_(options.clock ? *options.clock : real_clock()),
        ssl_ctx_(ssl::context::tls_client),
        resolver_(ioc_),
        timer_(ioc_),
        work_(asio::make_work_guard(ioc_)) {
    if constexpr (Secure) {
      ssl_ctx_.set_verify_mode(ssl::verify_peer);
      ssl_ctx_.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                           ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                           ssl::context::no_tlsv1_1);
      error_code ec;
      if (options.ca_pem)
        ssl_ctx_.add_certificate_authority(asio::buffer(*options.ca_pem), ec);
      else
        ssl_ctx_.set_default_verify_paths(ec);
      // Kept as text because the constructor has no result to return; open() reports it before any
      // network work.
      trust_error_ = ec ? ec.message() : std::string();
      ws_.emplace(ioc_, ssl_ctx_);
    } else {
      ws_.emplace(ioc_);
    }
    thread_ = std::thread([this] { ioc_.run(); });
  }

  ~Connection() override { shutdown(); }

  // Runs the whole opening on the I/O thread; the caller waits.
  std::optional<ConnectError> open(std::stop_token stop) {
    if (!trust_error_.empty()) return ConnectError{false, false, "trust anchors: " + trust_error_};
    // The promise lives on this stack frame and the handlers reach it through finish_connect_.
    // That function is emptied at its first use, so the value is set once, and fut.get() keeps the
    // frame alive until then.
    std::promise<std::optional<ConnectError>> done;
    auto fut = done.get_future();
    asio::post(ioc_, [this, &done] {
      finish_connect_ = [&done](std::optional<ConnectError> e) { done.set_value(std::move(e)); };
      timer_.expires_after(timeout_);
      // Expiry only sets the flag and closes the socket. The pending step then ends with an error,
      // and connect_failed turns the flag into the result. The state check covers an expiry
      // already queued when the handshake succeeded.
      timer_.async_wait([this](error_code ec) {
        if (ec || state_ != State::Connecting) return;
        timed_out_ = true;
        drop_socket();
      });
      resolver_.async_resolve(
          target_.host, target_.port,
          [this](error_code ec, tcp::resolver::results_type r) { on_resolved(ec, std::move(r)); });
    });
    // The callback runs on the thread that requests the stop, or right here if that has already
    // happened, so it only posts to the I/O thread, which owns the state.
    std::stop_callback on_stop(stop, [this] {
      asio::post(ioc_, [this] {
        if (state_ != State::Connecting) return;
        cancelled_ = true;
        drop_socket();
      });
    });
    return fut.get();
  }

  // Hands the frame to the I/O thread and waits on a shared SendWait. The queue owns the bytes, so
  // they stay valid for the write even if this caller gives up first.
  Status send(std::string data, bool binary, std::stop_token stop) override {
    if (down_) return err("connection is closed");
    auto wait = std::make_shared<SendWait>();
    asio::post(ioc_, [this, wait, data = std::move(data), binary]() mutable {
      if (state_ != State::Open) {
        wait->finish(err("connection is closed"));
        return;
      }
      writes_.push_back(Write{std::move(data), binary, wait});
      // Beast allows one write at a time; while one is in flight the frame just waits, and the
      // completion handler starts it.
      if (!writing_) write_next();
    });
    const SteadyTime deadline = clock_.now() + send_timeout_;
    // Set at the first pass that sees the stop. With a grace of 250 ms, a frame that finishes 100
    // ms after the stop still returns success; one still unfinished at 250 ms ends the loop.
    std::optional<std::chrono::steady_clock::time_point> grace_ends;  // after the stop
    auto written = [&] { return wait->result.has_value(); };
    {
      std::unique_lock lock(wait->mu);
      for (;;) {
        if (wait->result) return *wait->result;
        if (!grace_ends && stop.stop_requested())
          grace_ends = std::chrono::steady_clock::now() + kStopGrace;
        if (clock_.now() >= deadline) break;
        // The deadline is on clock_, which may not follow real time, so each real wait is cut to a
        // slice and the clock is read again.
        const auto slice = clock_.real_wait_slice(deadline);
        // Before a stop, the wait takes the token so that a stop wakes it. Once stopped, that
        // overload would return at once and the loop would spin, so the grace period uses the
        // plain wait.
        if (!grace_ends) {
          wait->cv.wait_for(lock, stop, slice, written);
          continue;
        }
        const auto left = *grace_ends - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds::zero()) break;
        wait->cv.wait_for(lock, std::min<std::chrono::nanoseconds>(slice, left), written);
      }
    }
    // The loop is left at the deadline or at the end of the grace; if both have passed, the
    // deadline gives the reason.
    const bool timed_out = !grace_ends || clock_.now() >= deadline;
    // The frame may be half written: nothing can follow it on this
    // connection. The stream's end is in incoming() before this returns
    // (the I/O thread never blocks, so the wait is short).
    const std::string why = timed_out ? "send timed out" : "send cancelled";
    // Shared because the wait below is bounded: the handler may still set the promise after this
    // function has returned.
    auto dropped = std::make_shared<std::promise<void>>();
    auto dropped_done = dropped->get_future();
    asio::post(ioc_, [this, why, dropped] {
      fail_connection(why);
      dropped->set_value();
    });
    // After shutdown the posted handler may never run, so there is no point in waiting for it.
    if (!down_) dropped_done.wait_for(std::chrono::seconds(1));
    // Has no effect if the I/O thread has already given an outcome. A write that completed just
    // before the drop therefore still returns its own result.
    wait->finish(err(why));
    std::lock_guard lock(wait->mu);
    return *wait->result;
  }

  // Waits on a promise on its own stack. If no answer comes within three seconds, shutdown() joins
  // the I/O thread, so no handler can touch the promise after this returns.
  void close() override {
    std::promise<void> done;
    auto fut = done.get_future();
    asio::post(ioc_, [this, &done] {
      if (state_ == State::Connecting) {
        // Nothing has been agreed with the peer yet: drop the socket, write nothing.
        cancelled_ = true;
        state_ = State::Closed;
        drop_socket();
        done.set_value();
        return;
      }
      if (state_ != State::Open) {
        done.set_value();
        return;
      }
      // From here read_next discards what arrives, and queued sends are told before the close
      // frame goes out.
      state_ = State::Closing;
      fail_writes("connection is closed");
      // A peer that does not answer loses the socket after one second. async_close then ends with
      // an error, and its handler releases the caller well inside the three-second wait.
      timer_.expires_after(std::chrono::seconds(1));
      timer_.async_wait([this](error_code ec) {
        if (!ec && state_ == State::Closing) drop_socket();
      });
      close_done_ = &done;
      ws_->async_close(websocket::close_code::normal, [this](error_code) {
        state_ = State::Closed;
        timer_.cancel();
        drop_socket();
        if (close_done_) std::exchange(close_done_, nullptr)->set_value();
      });
    });
    if (fut.wait_for(std::chrono::seconds(3)) != std::future_status::ready) shutdown();
  }

  // Reached from close(), a failed open and the destructors, so call_once makes repeats harmless.
  // stop() may come before the posted cleanup has run, which is why frames left in the queue are
  // finished again after the join.
  void shutdown() override {
    std::call_once(shutdown_once_, [this] {
      asio::post(ioc_, [this] {
        state_ = State::Closed;
        drop_socket();
        fail_writes("connection is closed");
        if (close_done_) std::exchange(close_done_, nullptr)->set_value();
        work_.reset();
      });
      down_ = true;
      ioc_.stop();
      // A thread cannot join itself, so the join is skipped when this runs on the I/O thread.
      if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
        // The I/O thread is gone: whoever still waits on a frame is told now.
        for (auto& w : writes_) w.wait->finish(err("connection is closed"));
      }
      // Closed after the join, so no read handler is still putting messages in.
      incoming->close();
    });
  }

 private:
  struct Write {
    std::string data;
    bool binary;
    std::shared_ptr<SendWait> wait;
  };

  // The common end of every failed opening step. It turns the flags left by the timer or a stop
  // into the reason, since the socket error they cause would only say that the operation was
  // aborted.
  void connect_failed(error_code ec, const char* step) {
    // close() during the opening has already set Closed, so cancelled_ lets that case through to
    // answer the waiting open().
    if (state_ != State::Connecting && !cancelled_) return;
    state_ = State::Closed;
    timer_.cancel();
    drop_socket();
    ConnectError e;
    e.timed_out = timed_out_;
    e.cancelled = cancelled_ && !timed_out_;
    if (e.timed_out)
      e.text = "timed out";
    else if (e.cancelled)
      e.text = "cancelled";
    else
      e.text = std::string(step) + ": " + ec.message();
    if (finish_connect_) std::exchange(finish_connect_, nullptr)(std::move(e));
  }

  void on_resolved(error_code ec, tcp::resolver::results_type results) {
    if (ec || state_ != State::Connecting) return connect_failed(ec, "resolve");
    // Tries the resolved endpoints in turn until one accepts.
    beast::get_lowest_layer(*ws_).async_connect(
        results, [this](error_code ec2, const tcp::endpoint&) { on_tcp(ec2); });
  }

  void on_tcp(error_code ec) {
    if (ec || state_ != State::Connecting) return connect_failed(ec, "connect");
    if constexpr (Secure) {
      auto& tls = ws_->next_layer();
      // SNI carries host names only, not addresses. It is part of the first TLS message, so it
      // must be set before the handshake starts.
      if (!is_ip_literal(target_.host) &&
          !SSL_set_tlsext_host_name(tls.native_handle(), target_.host.c_str()))
        return connect_failed(
            error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()),
            "tls");
      tls.set_verify_callback(ssl::host_name_verification(target_.host));
      tls.async_handshake(ssl::stream_base::client, [this](error_code ec2) { on_tls(ec2); });
    } else {
      on_tls({});
    }
  }

  void on_tls(error_code ec) {
    if (ec || state_ != State::Connecting) return connect_failed(ec, "tls");
    // The decorator stays in the stream, so it captures its own copy. set() replaces a field of
    // the same name, so of two equal names the last one counts.
    auto headers = headers_;
    ws_->set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (const auto& h : headers) req.set(h.name, h.value);
    }));
    // Builds the Host value: "::1" with port 8443 gives "[::1]:8443", while "example.com" on the
    // scheme's default port stays "example.com".
    std::string host =
        target_.host.find(':') != std::string::npos ? "[" + target_.host + "]" : target_.host;
    const bool default_port = target_.port == (Secure ? "443" : "80");
    if (!default_port) host += ":" + target_.port;
    ws_->async_handshake(host, target_.path, [this](error_code ec2) { on_handshake(ec2); });
  }

  void on_handshake(error_code ec) {
    if (ec || state_ != State::Connecting) return connect_failed(ec, "handshake");
    timer_.cancel();
    state_ = State::Open;
    // The TCP layer's own timer must be off before the WebSocket stream's timeouts take over. The
    // suggested client settings have no idle timeout, so a quiet server keeps its connection.
    beast::get_lowest_layer(*ws_).expires_never();
    ws_->set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    ws_->read_message_max(kMaxMessageBytes);
    ws_->control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) peer_closing();
    });
    if (finish_connect_) std::exchange(finish_connect_, nullptr)(std::nullopt);
    read_next();
  }

  // Reads one message and calls itself again, so at most one read is pending. Any path that ends
  // the connection returns without starting another.
  void read_next() {
    ws_->async_read(buffer_, [this](error_code ec, std::size_t) {
      if (state_ != State::Open) return;  // we closed: whatever came is dropped
      if (ec) {
        state_ = State::Closed;
        // These three are ways for the peer to hang up: a close frame, a plain end of the
        // connection, or TCP ending without a TLS goodbye. Other errors reach the caller as
        // TransportError.
        if (ec == websocket::error::closed || ec == asio::error::eof ||
            ec == ssl::error::stream_truncated)
          incoming->send(StreamEnded{});
        else
          incoming->send(TransportError{ec.message()});
        fail_writes(ec.message());
        drop_socket();
        return;
      }
      const std::size_t size = buffer_.size();
      // Checked before the message is copied out. With a bound of 32,000,000 and two unread
      // messages of 15,000,000, a third would make 45,000,000 and ends the connection; reaching
      // the bound exactly is allowed.
      if (unread_->bytes.load() + size > max_unread_) {
        buffer_.consume(size);
        fail_connection("too much unread data");
        return;
      }
      std::string data = beast::buffers_to_string(buffer_.data());
      buffer_.consume(size);
      // The bytes are counted before the message is handed out, and the size is read before data
      // is moved.
      auto share = std::make_shared<const UnreadShare>(unread_, data.size());
      if (ws_->got_text())
        incoming->send(TextMessage{std::move(data), std::move(share)});
      else
        incoming->send(BinaryMessage{std::move(data), std::move(share)});
      read_next();
    });
  }

  // The peer's close frame has come: the stream is over for the caller at
  // once, whatever the rest of the close handshake does. Beast answers the
  // close; a peer that then neither answers nor hangs up loses the socket
  // after a moment.
  void peer_closing() {
    if (state_ != State::Open) return;
    state_ = State::Closed;
    // Sent before the senders are woken, so a caller whose send fails here finds the end already
    // in the channel. Since state_ is Closed, the read error that follows adds no second end.
    incoming->send(StreamEnded{});
    fail_writes("connection closed by the server");
    timer_.expires_after(kPeerCloseLinger);
    timer_.async_wait([this](error_code ec) {
      if (!ec) drop_socket();
    });
  }

  // Ends an open connection at once: a send gave up, or the peer sent more
  // than the caller has read.
  void fail_connection(const std::string& why) {
    // A closed connection has been dealt with already, so a late send timeout adds no further
    // message.
    if (state_ == State::Closed) return;
    state_ = State::Closed;
    incoming->send(TransportError{why});
    fail_writes(why);
    drop_socket();
  }

  // Needs a queued frame and no write in flight. The frame stays at the front while Beast reads
  // its bytes; appending to a deque does not move it.
  void write_next() {
    Write& w = writes_.front();
    writing_ = true;
    ws_->binary(w.binary);
    ws_->async_write(asio::buffer(w.data), [this](error_code ec, std::size_t) {
      writing_ = false;
      if (writes_.empty()) return;
      Write done = std::move(writes_.front());
      writes_.pop_front();
      done.wait->finish(ec ? Status(err(ec.message())) : Status());
      if (ec) {
        fail_writes(ec.message());
        return;
      }
      if (!writes_.empty() && state_ == State::Open) write_next();
    });
  }

  // Tells every waiting sender; the frame being written keeps its bytes
  // until its write ends.
  void fail_writes(const std::string& why) {
    for (auto& w : writes_) w.wait->finish(err(why));
    // With three frames queued and the first being written, all three senders are told, the last
    // two are erased, and the first goes when its write completes.
    if (writing_)
      writes_.erase(writes_.begin() + 1, writes_.end());
    else
      writes_.clear();
  }

  // Closing the socket makes pending operations end with errors, and their handlers finish the
  // work. Errors of the close itself are ignored, so calling this twice does no harm.
  void drop_socket() {
    resolver_.cancel();
    error_code ec;
    beast::get_lowest_layer(*ws_).socket().close(ec);
  }

  WsTarget target_;
  std::vector<http::Header> headers_;
  std::chrono::milliseconds timeout_;
  std::chrono::milliseconds send_timeout_;
  std::size_t max_unread_;
  const Clock& clock_;
  std::shared_ptr<UnreadBytes> unread_ = std::make_shared<UnreadBytes>();
  std::atomic<bool> down_{false};
  std::string trust_error_;
  // Declared before the resolver, timer and stream that use it, so it is destroyed after them.
  asio::io_context ioc_;
  ssl::context ssl_ctx_;
  tcp::resolver resolver_;
  asio::steady_timer timer_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::optional<Ws> ws_;
  beast::flat_buffer buffer_;
  std::deque<Write> writes_;
  bool writing_ = false;
  State state_ = State::Connecting;
  bool timed_out_ = false;
  bool cancelled_ = false;
  std::function<void(std::optional<ConnectError>)> finish_connect_;
  // Points into the stack of a waiting close(); whoever completes it clears it first, so it is set
  // once.
  std::promise<void>* close_done_ = nullptr;
  std::once_flag shutdown_once_;
  std::thread thread_;
};

// A failed opening is shut down here, so its I/O thread has ended before the error is returned.
template <bool Secure>
std::variant<std::unique_ptr<WebSocketClient>, ConnectError> open_connection(
    WsTarget target, const ConnectOptions& options) {
  auto conn = std::make_shared<Connection<Secure>>(std::move(target), options);
  if (auto e = conn->open(options.stop)) {
    conn->shutdown();
    return std::move(*e);
  }
  return std::make_unique<WebSocketClient>(conn);
}

}  // namespace

WebSocketClient::WebSocketClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebSocketClient::~WebSocketClient() {
  if (impl_) impl_->shutdown();
}

// Refuses a bad address, a bad header or a stop already requested before any thread or socket
// exists.
std::variant<std::unique_ptr<WebSocketClient>, ConnectError> WebSocketClient::connect(
    const ConnectOptions& options) {
  auto target = parse_ws_url(options.url);
  if (!target) return ConnectError{false, false, target.error()};
  for (const auto& h : options.headers)
    if (!http::is_safe_header_value(h.value) || !http::is_safe_header_value(h.name) ||
        h.name.empty())
      return ConnectError{false, false, "bad header value"};
  if (options.stop.stop_requested()) return ConnectError{false, true, "cancelled"};
  if (target->secure) return open_connection<true>(std::move(*target), options);
  return open_connection<false>(std::move(*target), options);
}

Status WebSocketClient::send_text(std::string text, std::stop_token stop) {
  return impl_->send(std::move(text), false, std::move(stop));
}

Status WebSocketClient::send_binary(std::string bytes, std::stop_token stop) {
  return impl_->send(std::move(bytes), true, std::move(stop));
}

// The caller shares ownership, so messages already queued can be held beyond the client's life.
std::shared_ptr<IncomingChannel> WebSocketClient::incoming() const { return impl_->incoming; }

void WebSocketClient::close() { impl_->close(); }

}  // namespace tv::ws
