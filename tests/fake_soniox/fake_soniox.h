// A stand-in for the Soniox real-time endpoint on 127.0.0.1: a WebSocket
// server over TLS (a certificate made at test time; hand ca_pem() to the
// client) or plain ws. Each connection follows the script set before it
// opens, and every frame it receives is recorded with the handshake.
//
// Served for dictation and for calls: the configuration, binary audio,
// {"type":"keepalive"}, {"type":"finalize"} and the empty end-of-audio frame.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "fake_soniox/test_certificates.h"

namespace tv::testing {

struct SonioxFrame {
  bool text = true;
  std::string data;
};

struct SonioxConnection {
  std::string target;  // the handshake's path
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<SonioxFrame> frames;
  bool ended = false;  // the connection is over
  // The first header of that name (case-insensitive); empty when absent.
  std::string header(std::string_view name) const;
  std::size_t binary_bytes() const;
};

struct SonioxScript {
  std::chrono::milliseconds handshake_delay{0};  // before answering the handshake
  std::vector<std::string> after_config;         // replies to the first text frame
  std::vector<std::string> after_audio;          // one per binary frame, in turn
  std::vector<std::string> after_end;            // replies to the empty text frame
  std::chrono::milliseconds end_delay{0};        // pause before those
  std::vector<std::string> after_finalize;       // replies to {"type":"finalize"}
  bool close_after_end = false;                  // end the stream after the end replies
  bool close_after_config = false;               // end the stream after the config replies
  bool answer_end_with_finished = true;          // with no after_end: {"tokens":[],"finished":true}

  // Hostile servers. Each acts right after the handshake, instead of the
  // replies above, and keeps the connection until the client drops it or
  // the fake goes.
  // A normal close frame; then the close is finished as usual, or, with
  // never_read, nothing more is read and the socket is kept open.
  bool close_after_handshake = false;
  // Nothing is ever read again; the receive buffer is made small (for every
  // connection of a fake given such a script), so the client's writes stall
  // after a few kilobytes.
  bool never_read = false;
  // Text frames of this many bytes (a JSON object), `flood_frames` of them
  // written back to back (unless the client drops the connection first);
  // nothing is read, then or after.
  std::size_t flood_frame_bytes = 0;
  std::size_t flood_frames = 8;
};

// The hostile servers the client tests share, as scripts.
struct HostileScripts {
  SonioxScript closes;              // a close frame right after the handshake
  SonioxScript closes_then_silent;  // that close frame, then nothing is read
  SonioxScript silent;              // nothing is ever read
  SonioxScript flood;               // 15 MB text frames, nothing read
  HostileScripts() {
    closes.close_after_handshake = true;
    closes_then_silent = closes;
    closes_then_silent.never_read = true;
    silent.never_read = true;
    flood.flood_frame_bytes = 15'000'000;
  }
};

class FakeSoniox {
 public:
  explicit FakeSoniox(bool tls = true);
  // Over TLS with the given server certificate (ca_pem() is theirs).
  explicit FakeSoniox(TestCertificates certs);
  ~FakeSoniox();
  FakeSoniox(const FakeSoniox&) = delete;
  FakeSoniox& operator=(const FakeSoniox&) = delete;

  int port() const { return port_; }
  // "wss://127.0.0.1:{port}/transcribe-websocket" (ws:// without TLS).
  std::string url() const;
  const std::string& ca_pem() const { return certs_.ca_pem; }

  void set_script(SonioxScript script);
  // One script per connection in the order they open; the last repeats.
  void set_scripts(std::vector<SonioxScript> scripts);
  std::vector<SonioxConnection> connections() const;
  // Waits until connection `index` exists and has `frames` frames, or has ended.
  bool wait_for(std::size_t index, std::size_t frames,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  bool wait_ended(std::size_t index,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // How many TCP connections were accepted (also those that never finished a handshake).
  int accepted() const;

  // {"tokens":[{"text":..,"is_final":..},...],"finished":..}
  static std::string tokens_reply(const std::vector<std::pair<std::string, bool>>& tokens,
                                  bool finished = false);
  static std::string error_reply(std::string_view code_json, std::string_view message);

 private:
  FakeSoniox(bool tls, TestCertificates certs);
  struct Impl;
  void serve(std::size_t index, std::shared_ptr<void> socket);

  bool tls_;
  TestCertificates certs_;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<SonioxScript> scripts_{SonioxScript{}};
  std::vector<SonioxConnection> connections_;
  int accepted_ = 0;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace tv::testing
