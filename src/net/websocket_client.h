// A WebSocket client over TLS (and, in a test build, plain ws:// to a
// loopback host), for the real-time transcription service.
//
// - TLS always verifies the peer's chain and its host name (or IP address),
//   and sends the host name as SNI. The trust anchors are the system's, or
//   the PEM text given in the options (then only those).
// - Header values are never logged; a value holding CR, LF or NUL is refused.
// - One I/O thread per connection runs every operation; the calls below may
//   come from any thread. Incoming messages wait in an unbounded channel.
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
#include "runtime/result.h"

namespace tv::ws {

struct ConnectOptions {
  std::string url;  // wss://host[:port]/path (ws:// only to loopback in a test build)
  std::vector<http::Header> headers;
  std::chrono::milliseconds timeout{5000};  // connection, TLS and handshake together
  std::optional<std::string> ca_pem;        // trust only these (tests)
  std::stop_token stop;                     // cancels a pending connect
};

struct ConnectError {
  bool timed_out = false;
  bool cancelled = false;
  std::string text;
};

struct TextMessage {
  std::string data;
};
struct BinaryMessage {
  std::string data;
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

  // Block until the frame is written; an error after close() or a failure.
  Status send_text(std::string text);
  Status send_binary(std::string bytes);

  // The messages as they arrive; the last is StreamEnded or TransportError.
  std::shared_ptr<IncomingChannel> incoming() const;

  // Sends a normal close frame (bounded wait for the peer's), then drops
  // the connection. Messages that arrive from now on are dropped.
  void close();

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tv::ws
