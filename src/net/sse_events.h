// The reader of server-sent events: the streamed form in which the service
// sends answers and chat replies. The body arrives in pieces; each piece is
// appended to a buffer, complete event blocks are taken off its front and
// read one at a time, and what follows the last complete block waits for
// the next piece.
//
// Thread-safety: plain functions; a buffer belongs to one streaming request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

}  // namespace tv::net
