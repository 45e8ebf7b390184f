#include "net/sse_events.h"

#include "runtime/text.h"

namespace tv::net {
namespace {}  // namespace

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

}  // namespace tv::net
