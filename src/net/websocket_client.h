// A WebSocket client over TLS (and, in a test build, plain ws:// to a
// loopback host), for the real-time transcription service.
//
// - TLS always verifies the peer's chain and its host name (or IP address),
//   and sends the host name as SNI. The trust anchors are the system's, or
//   the PEM text given in the options (then only those).
// - Header values are never logged; a value holding CR, LF or NUL is refused.
// - One I/O thread per connection runs every operation; the calls below may
//   come from any thread.
// - Nothing waits without a limit: a send ends when its frame is written,
//   at its deadline, at the caller's stop, or as soon as the connection is
//   over (the peer's close frame included). A send that gives up drops the
//   connection, since a frame cut short cannot be followed by another.
// - Incoming messages wait in a channel bounded by bytes: when the messages
//   not yet consumed would pass the bound, the connection is dropped and the
//   channel ends with a TransportError, so a flooding peer cannot fill the
//   memory.
// - After close() (or while it runs) nothing that arrives is handed out, and
//   a close while the handshake is still pending only drops the socket: no
//   frame is written on it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "net/http_client.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "runtime/result.h"

namespace tv::ws {

// The largest message read, and the bound on the bytes of messages that
// wait unconsumed (room for two of the largest).
inline constexpr std::size_t kMaxMessageBytes = 16u << 20;
inline constexpr std::size_t kMaxUnreadBytes = 2 * kMaxMessageBytes;
// How long a send goes on after its stop (real time).
inline constexpr std::chrono::milliseconds kStopGrace{250};

struct ConnectOptions {
  std::string url;  // wss://host[:port]/path (ws:// only to loopback in a test build)
  std::vector<http::Header> headers;
  std::chrono::milliseconds timeout{5000};       // connection, TLS and handshake together
  std::chrono::milliseconds send_timeout{5000};  // for each frame to be written
  std::size_t max_unread_bytes = kMaxUnreadBytes;
  const Clock* clock = nullptr;       // measures the send deadline; null: the real clock
  std::optional<std::string> ca_pem;  // trust only these (tests)
  std::stop_token stop;               // cancels a pending connect
};

struct ConnectError {
  bool timed_out = false;
  bool cancelled = false;
  std::string text;
};

// `unread` keeps the message counted against the connection's bound on
// unread bytes while any copy of it lives.
struct TextMessage {
  std::string data;
  std::shared_ptr<const void> unread;
};
struct BinaryMessage {
  std::string data;
  std::shared_ptr<const void> unread;
};
// The peer closed the connection (with a close frame or by dropping it).
struct StreamEnded {};
struct TransportError {
  std::string text;
};
using Incoming = std::variant<TextMessage, BinaryMessage, StreamEnded, TransportError>;
using IncomingChannel = Channel<Incoming>;

// Whether the address may be used at all, and its parts.
struct WsTarget {
  bool secure = true;
  std::string host;  // without IPv6 brackets
  std::string port;
  std::string path;  // with the query, "/" when empty
};
Result<WsTarget> parse_ws_url(std::string_view url);

class WebSocketClient {
 public:
  struct Impl;
  explicit WebSocketClient(std::shared_ptr<Impl> impl);
  ~WebSocketClient();  // drops the connection without waiting for the peer
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // Blocks until the connection is open, fails, times out or is cancelled.
  static std::variant<std::unique_ptr<WebSocketClient>, ConnectError> connect(
      const ConnectOptions& options);

  // Block until the frame is written; an error after close(), when the
  // connection is over, at the connection's send_timeout ("send timed
  // out"), or kStopGrace after `stop` is requested ("send cancelled"; the
  // grace lets a frame that is going out finish). The last two drop the
  // connection.
  Status send_text(std::string text, std::stop_token stop = {});
  Status send_binary(std::string bytes, std::stop_token stop = {});

  // The messages as they arrive; the last is StreamEnded or TransportError.
  std::shared_ptr<IncomingChannel> incoming() const;

  // Sends a normal close frame (bounded wait for the peer's), then drops
  // the connection. Messages that arrive from now on are dropped.
  void close();

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tv::ws
