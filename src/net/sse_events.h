// The reader of server-sent events: the streamed form in which the service
// sends answers and chat replies. The body arrives in pieces; each piece is
// appended to a buffer, complete event blocks are taken off its front and
// read one at a time, and what follows the last complete block waits for
// the next piece.
//
// Thread-safety: plain functions and values; a buffer (SseStream) belongs to
// one streaming request.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/clock.h"

namespace tv::net {

struct SseEvent {
  std::string event = "message";
  std::string data;
  bool operator==(const SseEvent&) const = default;
};

// The next block, ended by two line feeds (only LF LF ends one), decoded as
// UTF-8 with invalid sequences replaced by U+FFFD; it and its two line feeds
// leave the buffer. Nothing, and the buffer untouched, without a complete
// block. A block may be empty.
std::optional<std::string> take_sse_event(std::string& buffer);

// The event of one block: "event:" names it (trimmed; the last one holds),
// "data:" lines (one space after the colon dropped) are joined with line
// feeds, other lines are ignored. Nothing when the block carries no data.
std::optional<SseEvent> parse_sse_event(std::string_view block);

// The most bytes an unfinished block may hold. The format sets no bound; a
// reply that sends bytes without ever closing a block would otherwise take
// the program's memory, so past this the stream counts as a broken body.
inline constexpr std::size_t kMaxSseBlockBytes = 1024 * 1024;

// The longest a block may stay unfinished while its bytes trickle in. Every
// event the service sends is written at once; a block that takes longer is
// a server that drips bytes to keep the reply alive without answering.
inline constexpr std::chrono::seconds kMaxSseBlockAge{30};

// Why a stream's buffer gave up.
enum class SseFault { None, TooLarge, TooSlow };

// The buffer of one reply stream: chunks go in as they arrive, events come
// out in the order of their blocks, blocks without data skipped. Each byte
// is searched for a separator once, and taken blocks leave the front in
// batches, so the cost of a stream grows with its length, however small its
// chunks are.
class SseStream {
 public:
  // `clock` times the unfinished block; it must outlive the stream.
  explicit SseStream(const Clock& clock = real_clock()) : clock_(&clock) {}
  // Appends one chunk. False when the block still unfinished after it holds
  // more than kMaxSseBlockBytes, or has stayed unfinished for longer than
  // kMaxSseBlockAge: the reader must end the stream as a broken body (the
  // buffer is then of no further use; fault() says which).
  bool append(std::string_view chunk);
  // The next complete block that yields an event; nothing when no complete
  // block is left (an unfinished one waits for the next chunk).
  std::optional<SseEvent> next_event();
  // Bytes waiting in the buffer (the unfinished tail, and blocks not yet taken).
  std::size_t buffered() const { return buffer_.size() - taken_; }
  SseFault fault() const { return fault_; }

 private:
  const Clock* clock_;
  std::string buffer_;
  // The front of buffer_ already taken as blocks (dropped in batches).
  std::size_t taken_ = 0;
  // Where the block after the last separator that append found begins.
  std::size_t open_from_ = 0;
  // Where next_event's search for the next separator goes on.
  std::size_t next_search_ = 0;
  // When the unfinished block got its first byte.
  std::optional<SteadyTime> open_since_;
  SseFault fault_ = SseFault::None;
};

// The data text of an event read as one JSON value, or null when it is not
// JSON (also when it nests deeper than the readers' limit). Fields are read
// by key: an absent key, or data that is not an object, reads as null.
class SseData {
 public:
  explicit SseData(std::string_view data_text);
  ~SseData();
  SseData(SseData&&) noexcept;
  SseData& operator=(SseData&&) noexcept;

  bool is_json() const;
  // The field when it is a JSON string; nothing for any other value.
  std::optional<std::string> string_field(std::string_view key) const;
  // The field written as compact JSON text; "null" when absent.
  std::string field_json(std::string_view key) const;
  // The whole value, written compactly with the keys of every object in
  // alphabetical order; "null" when the data is not JSON.
  std::string sorted_json() const;

 private:
  std::unique_ptr<nlohmann::json> value_;  // null when not JSON
};

// The body sink of a streamed reply (http::Request::body_sink): each chunk
// goes into one SseStream and every complete event is handed to `on_event`
// in the order of its block, its data read as JSON. `on_event` answering
// false ends the stream there, and the blocks still buffered are dropped. A
// block that outgrows kMaxSseBlockBytes, or stays unfinished past
// kMaxSseBlockAge, ends it too, after `on_too_large` with the fault.
// Once a chunk's events are handled, `after_chunk` (when set) is asked
// whether to wait for the next one.
using SseHandler = std::function<bool(const SseEvent& event, const SseData& data)>;
std::function<bool(std::string_view chunk)> sse_body_sink(
    SseHandler on_event, std::function<void(SseFault)> on_too_large,
    std::function<bool()> after_chunk = nullptr);
// The same, for a reader that treats both faults alike.
std::function<bool(std::string_view chunk)> sse_body_sink(
    SseHandler on_event, std::function<void()> on_too_large,
    std::function<bool()> after_chunk = nullptr);

}  // namespace tv::net
