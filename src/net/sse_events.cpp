#include "net/sse_events.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "runtime/strict_json.h"
#include "runtime/text.h"

namespace tv::net {

std::optional<std::string> take_sse_event(std::string& buffer) {
  const auto at = buffer.find("\n\n");
  if (at == std::string::npos) return std::nullopt;
  std::string block = text::lossy_utf8(std::string_view(buffer).substr(0, at));
  buffer.erase(0, at + 2);
  return block;
}

std::optional<SseEvent> parse_sse_event(std::string_view block) {
  SseEvent ev;
  std::size_t pos = 0;
  while (pos <= block.size()) {
    auto nl = block.find('\n', pos);
    std::string_view line =
        block.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("event:")) {
      ev.event = std::string(text::trim_white_space(line.substr(6)));
    } else if (line.starts_with("data:")) {
      std::string_view rest = line.substr(5);
      if (rest.starts_with(' ')) rest.remove_prefix(1);
      if (!ev.data.empty()) ev.data += '\n';
      ev.data += rest;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  if (ev.data.empty()) return std::nullopt;
  return ev;
}

bool SseStream::append(std::string_view chunk) {
  if (fault_ != SseFault::None) return false;
  // Taken blocks leave the front only once they are at least half the
  // buffer: each byte is moved a bounded number of times.
  if (taken_ > 0 && taken_ * 2 >= buffer_.size()) {
    buffer_.erase(0, taken_);
    open_from_ -= std::min(open_from_, taken_);
    next_search_ -= std::min(next_search_, taken_);
    taken_ = 0;
  }
  const std::size_t before = buffer_.size();
  buffer_.append(chunk);
  // Only the new bytes are searched, with the one before them (the first
  // line feed of a pair may have ended the previous chunk), never a byte of
  // a block already closed.
  const std::size_t from = std::max(open_from_, before > 0 ? before - 1 : 0);
  bool closed = false;
  for (auto at = buffer_.find("\n\n", from); at != std::string::npos;
       at = buffer_.find("\n\n", at + 2)) {
    open_from_ = at + 2;
    closed = true;
  }
  const bool open = buffer_.size() > open_from_;
  if (!open) {
    open_since_.reset();
  } else if (closed || !open_since_) {
    open_since_ = clock_->now();
  }
  // Complete blocks waiting to be taken do not count against the bounds.
  if (buffer_.size() - open_from_ > kMaxSseBlockBytes) {
    fault_ = SseFault::TooLarge;
    return false;
  }
  if (open_since_ && clock_->now() - *open_since_ > kMaxSseBlockAge) {
    fault_ = SseFault::TooSlow;
    return false;
  }
  return true;
}

std::optional<SseEvent> SseStream::next_event() {
  for (;;) {
    // The same first separator take_sse_event finds, without searching the
    // bytes already searched again.
    const std::size_t from = std::max(taken_, next_search_);
    const auto at = buffer_.find("\n\n", from);
    if (at == std::string::npos) {
      next_search_ = std::max(taken_, buffer_.empty() ? 0 : buffer_.size() - 1);
      return std::nullopt;
    }
    const std::string block =
        text::lossy_utf8(std::string_view(buffer_).substr(taken_, at - taken_));
    taken_ = at + 2;
    next_search_ = taken_;
    if (taken_ == buffer_.size()) {
      // Everything taken: the buffer starts over without moving a byte.
      buffer_.clear();
      taken_ = open_from_ = next_search_ = 0;
    }
    if (auto ev = parse_sse_event(block)) return ev;
  }
}

SseData::SseData(std::string_view data_text) {
  // The bounded reader first: it refuses nesting that the recursive writer
  // below would have to walk.
  if (!json::parse_bounded(data_text)) return;
  auto sorted = nlohmann::json::parse(data_text, nullptr, false);
  if (!sorted.is_discarded()) value_ = std::make_unique<nlohmann::json>(std::move(sorted));
}
SseData::~SseData() = default;
SseData::SseData(SseData&&) noexcept = default;
SseData& SseData::operator=(SseData&&) noexcept = default;

bool SseData::is_json() const { return value_ != nullptr; }

std::optional<std::string> SseData::string_field(std::string_view key) const {
  if (!value_ || !value_->is_object()) return std::nullopt;
  const auto it = value_->find(key);
  if (it == value_->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string SseData::field_json(std::string_view key) const {
  if (!value_ || !value_->is_object()) return "null";
  const auto it = value_->find(key);
  if (it == value_->end()) return "null";
  return it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string SseData::sorted_json() const {
  if (!value_) return "null";
  return value_->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::function<bool(std::string_view chunk)> sse_body_sink(
    SseHandler on_event, std::function<void(SseFault)> on_too_large,
    std::function<bool()> after_chunk) {
  return [stream = std::make_shared<SseStream>(), on_event = std::move(on_event),
          on_too_large = std::move(on_too_large),
          after_chunk = std::move(after_chunk)](std::string_view chunk) {
    if (!stream->append(chunk)) {
      if (on_too_large) on_too_large(stream->fault());
      return false;
    }
    while (auto ev = stream->next_event())
      if (!on_event(*ev, SseData(ev->data))) return false;
    return after_chunk ? after_chunk() : true;
  };
}

std::function<bool(std::string_view chunk)> sse_body_sink(SseHandler on_event,
                                                          std::function<void()> on_too_large,
                                                          std::function<bool()> after_chunk) {
  std::function<void(SseFault)> on_fault;
  if (on_too_large)
    on_fault = [on_too_large = std::move(on_too_large)](SseFault) { on_too_large(); };
  return sse_body_sink(std::move(on_event), std::move(on_fault), std::move(after_chunk));
}

}  // namespace tv::net
