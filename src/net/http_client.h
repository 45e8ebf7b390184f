// The one HTTP client of the program, on libcurl. It tells three outcomes
// apart: no reply at all (connection, TLS, time-out, cancellation), a
// complete reply with its status, and a reply whose status arrived but whose
// body broke off. Every request has its own time limits and may be
// cancelled through a stop token; bodies may be given whole, streamed or as
// multipart form data, and replies may be collected or streamed to a sink.
//
// Safety rules every request obeys:
// - TLS verification is always on.
// - Only https addresses are reached; plain http only to a loopback host,
//   and only in a build whose staging address is itself plain loopback http
//   (a test build).
// - Redirects are followed by this client itself: only to addresses the
//   rule above allows, and headers marked sensitive (Authorization) are
//   dropped as soon as the scheme, host or port differs from the first
//   request's.
// - Header values holding CR, LF or NUL are refused, and so is a redirect
//   target holding them.
// - Sensitive header values are never logged and are wiped from the
//   client's own buffers after the request.
//
// Threads: Client::send blocks the calling thread for the whole exchange;
// call it from a task-pool worker, never from the main thread. A Client may
// be used from several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/http_status.h"
#include "runtime/result.h"

namespace tv::http {

using Millis = std::chrono::milliseconds;

struct Header {
  std::string name;
  std::string value;
  // Kept out of every diagnostic and dropped on a redirect to another origin.
  bool sensitive = false;
};

// What a streamed source answers for a read that failed: the request then
// ends as a send failure.
inline constexpr std::size_t kSourceFailed = static_cast<std::size_t>(-1);

// One part of a multipart/form-data body: bytes, a file, or a source read as
// the body is sent.
struct MultipartPart {
  std::string name;
  std::string data;
  std::optional<std::filesystem::path> file;
  std::string filename;      // empty: no filename attribute
  std::string content_type;  // empty: the library's default
  // When set, the part's bytes: fills the buffer it is given and answers the
  // bytes written (0 at the end, kSourceFailed on a read error). The part
  // declares `source_size` bytes, so the whole form has a known length.
  std::function<std::size_t(char* buffer, std::size_t capacity)> source;
  std::uint64_t source_size = 0;
};

struct Progress {
  std::uint64_t uploaded = 0;
  std::uint64_t upload_total = 0;  // 0 when unknown
  std::uint64_t downloaded = 0;
  std::uint64_t download_total = 0;  // 0 when unknown
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;

  // The body, at most one of: whole bytes, a multipart form, or a source
  // that fills the buffer it is given and answers the bytes written (0 at
  // the end), or fails, which ends the request with no reply and the
  // source's text as its error (failure Send). A streamed body is sent with
  // `body_size` as its length, or chunked when that is unknown; a redirect
  // that would resend it is not followed.
  std::optional<std::string> body;
  std::vector<MultipartPart> multipart;
  std::function<Result<std::size_t>(char* buffer, std::size_t capacity)> body_source;
  std::optional<std::uint64_t> body_size;

  // Limits for this request; when unset the client's own apply.
  std::optional<Millis> connect_timeout;
  std::optional<Millis> timeout;

  // Limits of a streamed reply, for requests whose answer may take long as
  // a whole but must keep moving: each caller sets its own values. With
  // them, the body of a reply outside 200-299 is collected into the reply
  // (for its error text) instead of being handed to the body sink.
  struct StreamLimits {
    // The response head and the first body chunk, from the request's start.
    Millis first_bytes;
    // Each later chunk, from the end of the previous one's handling.
    Millis between_chunks;
    // The whole body of a refusal, from the arrival of its head.
    Millis refusal_body;
  };
  std::optional<StreamLimits> stream_limits;

  // Cancels the request (outcome NoReply, `cancelled` set). The program's
  // stop (set_program_stop) cancels it the same way.
  std::stop_token stop;

  // The most of the reply body kept in memory for this request, when lower
  // than kMaxReplyBodyBytes (a longer body is a broken one, as there).
  std::optional<std::size_t> max_body_bytes;

  // Called from the sending thread once the head of the reply that is kept
  // has arrived (a redirect being followed is not), with its status, before
  // any of its body; answering false ends the transfer there (outcome
  // BadBody with that status), so a caller that no longer wants the answer
  // need not wait for the first chunk.
  std::function<bool(int status)> on_head;

  // When set, a reply whose Content-Length announces more bytes than this
  // ends at its head, before any of its body arrives (outcome BadBody with
  // its status, failure Body). A reply without a length is for the body
  // sink to bound.
  std::optional<std::uint64_t> max_content_length;

  // When set, the reply body is handed over piece by piece instead of being
  // collected; answering false ends the transfer (outcome BadBody).
  std::function<bool(std::string_view chunk)> body_sink;
  // Called from the sending thread as bytes move.
  std::function<void(const Progress&)> on_progress;
};

enum class Outcome {
  NoReply,   // nothing usable came back; `error` says why
  Complete,  // status, headers and the whole body
  BadBody,   // status and headers came, the body broke off; `error` says why
};

// The most of a reply body kept in memory; a longer one is a broken body
// (BadBody), never a partial answer.
inline constexpr std::size_t kMaxReplyBodyBytes = 64 * 1024 * 1024;

struct Reply {
  Outcome outcome = Outcome::NoReply;
  std::string error;       // the transport's text for NoReply and BadBody
  bool cancelled = false;  // NoReply because the stop token fired
  // What failed, for NoReply and BadBody.
  enum class Failure { None, Timeout, Connect, Send, Body, Other };
  Failure failure = Failure::None;
  // Which limit of the request's stream_limits ended it: the head did not
  // come by the first-bytes limit (NoReply), the first chunk did not
  // (BadBody), a later chunk did not (BadBody), or the body of a refusal
  // was not read in time (BadBody, with the status and what came of the
  // body). Such an end has the failure Timeout.
  enum class Deadline { None, Head, FirstChunk, NextChunk, RefusalBody };
  Deadline deadline = Deadline::None;
  int status = 0;                                            // 0 with NoReply
  std::vector<std::pair<std::string, std::string>> headers;  // of the final reply
  std::string body;                                          // empty when a body sink took it
  std::string url;  // the address that answered (after redirects)

  bool has_status() const { return outcome != Outcome::NoReply; }
  bool success() const { return has_status() && status >= 200 && status <= 299; }
  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

class Client {
 public:
  Reply send(const Request& request) const;

  const std::vector<Header>& default_headers() const { return default_headers_; }
  std::optional<Millis> connect_timeout() const { return connect_timeout_; }
  std::optional<Millis> timeout() const { return timeout_; }

 private:
  friend class ClientBuilder;
  std::vector<Header> default_headers_;
  std::optional<Millis> connect_timeout_;
  std::optional<Millis> timeout_;
};

// Collects the client's defaults; build() checks them.
class ClientBuilder {
 public:
  ClientBuilder& default_header(std::string name, std::string value, bool sensitive = false);
  ClientBuilder& connect_timeout(Millis limit);
  // The total time limit of each request (all redirects together).
  ClientBuilder& timeout(Millis limit);
  // Fails when a header name or value is malformed or the library cannot start.
  Result<Client> build() const;

 private:
  Client client_;
};

// The program's stop: once it fires, every request of the process ends
// as cancelled (outcome NoReply, `cancelled` set) at once, whatever the
// peer does and whatever its own stop, and requests sent later end before
// anything goes out. The program sets its task pool's stop, which fires when the
// pool shuts down at quit, so no worker is left waiting on a slow peer.
// A default token (the start) means none.
void set_program_stop(std::stop_token stop);

// "Bearer {token}", marked sensitive.
Header bearer_header(std::string_view token);

// True when the value holds no CR, LF or NUL.
bool is_safe_header_value(std::string_view value);

// Scheme, host (lower case, IPv6 without brackets) and port of an absolute
// URL; nothing when it cannot be parsed.
struct UrlOrigin {
  std::string scheme;
  std::string host;
  int port = 0;
  bool operator==(const UrlOrigin&) const = default;
};
std::optional<UrlOrigin> url_origin(std::string_view url);

bool is_loopback_host(std::string_view host);

// Whether this build lets requests go over plain http to a loopback host.
bool plain_loopback_http_allowed();

// Whether a request may be sent to `url` at all (the scheme rule above).
bool is_permitted_url(std::string_view url);

}  // namespace tv::http
