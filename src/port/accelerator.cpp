/*
 * Splits accelerator text at "+", turns the leading parts into modifier bits and the last into a
 * key name. One table of modifier names serves both to read the leading parts and to refuse a
 * modifier in the key's place.
 */
#include "port/accelerator.h"

#include <vector>

#include "runtime/text.h"

namespace tv::port {

namespace {

std::optional<unsigned> modifier_bit(std::string_view name) {
  const std::string low = text::ascii_lower(name);
  if (low == "ctrl" || low == "control" || low == "cmdorctrl" || low == "commandorcontrol") {
    return kModControl;
  }
  if (low == "shift") return kModShift;
  if (low == "alt" || low == "option") return kModAlt;
  if (low == "super" || low == "win" || low == "meta" || low == "cmd" || low == "command") {
    return kModSuper;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : text) {
    // "Alt + F4" becomes "Alt" and "F4". "+K" gives an empty first part, which is no modifier and
    // is refused below.
    if (c == '+') {
      parts.push_back(cur);
      cur.clear();
    } else if (c != ' ') {
      cur.push_back(c);
    }
  }
  parts.push_back(cur);
  // "Ctrl+" ends in an empty part, so it has no key.
  if (parts.back().empty()) return std::nullopt;
  Accelerator out;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto bit = modifier_bit(parts[i]);
    if (!bit) return std::nullopt;
    // Bits are combined with OR, so naming a modifier twice changes nothing.
    out.modifiers |= *bit;
  }
  const std::string& written = parts.back();
  // A modifier alone names no key.
  if (modifier_bit(written)) return std::nullopt;
  const std::string key = text::ascii_lower(written);
  if (key == "space") {
    out.key = "space";
  } else if (key == "enter" || key == "return") {
    out.key = "Return";
  } else if (key == "escape" || key == "esc") {
    out.key = "Escape";
  } else if (key == "tab") {
    out.key = "Tab";
  } else {
    // "K" becomes "k", but "F5" keeps its capital.
    out.key = key.size() == 1 ? key : written;
  }
  return out;
}

}  // namespace tv::port
