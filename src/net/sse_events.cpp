#include "net/sse_events.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tv::net {
namespace {

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(bytes.data() + start, static_cast<std::size_t>(i - start));
  }
  return out;
}

std::string_view trim(std::string_view text) {
  auto is_space = [](std::string_view t, std::int32_t at, std::int32_t& next, bool forward) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(t.data());
    UChar32 c = 0;
    if (forward) {
      next = at;
      U8_NEXT(s, next, static_cast<std::int32_t>(t.size()), c);
    } else {
      next = at;
      U8_PREV(s, 0, next, c);
    }
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
  };
  std::int32_t begin = 0, end = static_cast<std::int32_t>(text.size()), next = 0;
  while (begin < end && is_space(text, begin, next, true)) begin = next;
  while (end > begin && is_space(text, end, next, false)) end = next;
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace

std::optional<std::string> take_sse_event(std::string& buffer) {
  const auto at = buffer.find("\n\n");
  if (at == std::string::npos) return std::nullopt;
  std::string block = lossy_utf8(std::string_view(buffer).substr(0, at));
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
      ev.event = std::string(trim(line.substr(6)));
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

}  // namespace tv::net
