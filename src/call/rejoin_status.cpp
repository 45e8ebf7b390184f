/*
 * Reads a server's answer about a running call and decides whether to rejoin it, offer it or leave
 * it alone. parse_live_call_status turns the JSON into a status, or into nothing when no usable
 * running call is described, and choose_rejoin_action weighs that against the app's own state. The
 * remaining functions read the labels of earlier transcript lines, to find the next part number
 * and the highest speaker number so far. Malformed input gives an empty result or a default.
 */
#include "call/rejoin_status.h"

#include <nlohmann/json.hpp>

#include <limits>

#include "call/call_text.h"
#include "call/recording_files.h"
#include "runtime/text.h"

namespace tv::call {
namespace {

// The pointer leads into `o` and lasts only as long as it does. A key that is present with a JSON
// null gives a pointer, not nullptr, which is why callers also check the type.
const json::Json* member(const json::Json& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

// Decimal digits with an optional "+" (and "-" when allowed), fitting in 64 bits.
std::optional<std::int64_t> read_piece(std::string_view t, bool allow_minus) {
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || (allow_minus && t[0] == '-'))) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    // Checked before multiplying, so v never passes the signed maximum. With v at
    // 922337203685477580 a 7 still fits and an 8 is refused; negating the result can't overflow
    // either.
    if (v > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - (c - '0')) / 10)
      return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  const auto s = static_cast<std::int64_t>(v);
  return negative ? -s : s;
}

// Empty pieces are kept: "a--b" gives three, and an empty text gives one. The pieces are views
// into `t`.
std::vector<std::string_view> split(std::string_view t, char sep) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (true) {
    auto at = t.find(sep, pos);
    out.push_back(t.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos));
    if (at == std::string_view::npos) break;
    pos = at + 1;
  }
  return out;
}

// Days from 1970-01-01 in the proleptic Gregorian calendar (month 1-12;
// a day past the month's end runs on).
std::optional<std::int64_t> days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  if (y > 1'000'000'000'000LL || y < -1'000'000'000'000LL) return std::nullopt;
  // Years are counted from March, which puts the leap day at the end; January and February belong
  // to the year before.
  y -= m <= 2;
  // Rounds down for negative years too, so that yoe stays within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Days since March 1. For 1970-01-01 the year becomes 1969, era 4, yoe 369, doy 306 and doe
  // 135080; 4 * 146097 + 135080 - 719468 is 0.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<std::uint32_t> read_u32(std::string_view t) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so v is at most 32 bits wide before the next multiplication and
    // can't overflow 64.
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

constexpr std::string_view kSpeakerPrefix = "Speaker ";

}  // namespace

// Gives milliseconds since 1970, reading a time without a suffix as UTC. "1970-01-02T00:00:01.5Z"
// is one day and one second, 86401 seconds, plus 500 ms: 86401500.
std::optional<std::int64_t> parse_started_at(std::string_view text) {
  text = text::trim_white_space(text);
  if (text.ends_with("Z"))
    text.remove_suffix(1);
  else if (text.ends_with("+00:00"))
    text.remove_suffix(6);
  const auto sep = text.find_first_of("T ");
  if (sep == std::string_view::npos) return std::nullopt;
  const auto date = split(text.substr(0, sep), '-');
  if (date.size() != 3) return std::nullopt;
  auto y = read_piece(date[0], false), mo = read_piece(date[1], false),
       d = read_piece(date[2], false);
  // The day is checked against 31 only, whatever the month, so 2023-02-30 passes and counts as
  // March 2.
  if (!y || !mo || !d || *mo < 1 || *mo > 12 || *d < 1 || *d > 31) return std::nullopt;
  std::string_view time = text.substr(sep + 1);
  std::string_view fraction;
  bool has_fraction = false;
  if (auto dot = time.find('.'); dot != std::string_view::npos) {
    fraction = time.substr(dot + 1);
    time = time.substr(0, dot);
    has_fraction = true;
  }
  const auto clock = split(time, ':');
  if (clock.size() < 2) return std::nullopt;
  auto h = read_piece(clock[0], true), mi = read_piece(clock[1], true);
  // Seconds may be left out: "10:05" is read as 10:05:00.
  std::optional<std::int64_t> sec = clock.size() > 2 ? read_piece(clock[2], true) : 0;
  // Second 60 is let through for leap seconds; 23:59:60 equals the next midnight.
  if (!h || !mi || !sec || *h < 0 || *h > 23 || *mi < 0 || *mi > 59 || *sec < 0 || *sec > 60)
    return std::nullopt;
  std::int64_t millis = 0;
  if (has_fraction && !fraction.empty()) {
    // Only three digits count, and shorter fractions are padded on the right: "5" is 500 ms,
    // "123456" is 123.
    std::string digits(fraction.substr(0, 3));
    for (char c : digits)
      if (c < '0' || c > '9') return std::nullopt;
    while (digits.size() < 3) digits += '0';
    millis = std::stoll(digits);
  }
  auto days = days_from_civil(*y, *mo, *d);
  if (!days) return std::nullopt;
  const std::int64_t secs = ((*days * 24 + *h) * 60 + *mi) * 60 + *sec;
  // Times before 1970 are refused.
  if (secs < 0) return std::nullopt;
  if (secs > (std::numeric_limits<std::int64_t>::max() - 999) / 1000) return std::nullopt;
  return secs * 1000 + millis;
}

// Answers nothing unless the reply describes a running call with a usable id; the other fields are
// optional and never cause a refusal.
std::optional<LiveCallStatus> parse_live_call_status(const json::Json& reply) {
  // The status may sit under "data" or at the top. If "data" is there but isn't an object, the
  // reply is refused rather than read from the top.
  const json::Json* obj = &reply;
  if (reply.is_object())
    if (auto* d = member(reply, "data")) obj = d;
  if (!obj->is_object()) return std::nullopt;
  if (auto* ended = member(*obj, "ended"); ended && ended->is_boolean() && ended->get<bool>())
    return std::nullopt;
  // A missing status, or one that isn't a string, doesn't rule the call out; only a string other
  // than these two does.
  if (auto* st = member(*obj, "status"); st && st->is_string()) {
    const auto& v = st->get_ref<const std::string&>();
    if (v != "live" && v != "active") return std::nullopt;
  }
  // "id" is the fallback, also used when "session_id" is present but not a string.
  const json::Json* id = member(*obj, "session_id");
  if (!id || !id->is_string()) id = member(*obj, "id");
  if (!id || !id->is_string()) return std::nullopt;
  LiveCallStatus s;
  // Trimmed first, so the check sees exactly the id that is kept.
  s.session_id = std::string(text::trim_white_space(id->get_ref<const std::string&>()));
  if (!is_valid_recording_id(s.session_id)) return std::nullopt;
  if (auto* m = member(*obj, "mode"); m && m->is_string()) {
    s.mode = m->get<std::string>();
    for (char& c : s.mode)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // An empty started_by_client counts as missing and lets "source" speak; "extension" is renamed
  // only on that path.
  if (auto* by = member(*obj, "started_by_client");
      by && by->is_string() && !by->get_ref<const std::string&>().empty()) {
    s.started_by = by->get<std::string>();
  } else if (auto* src = member(*obj, "source"); src && src->is_string()) {
    s.started_by = src->get<std::string>();
    if (s.started_by == "extension") s.started_by = "chrome";
  }
  // A date that can't be read leaves the start time empty and the call still counts.
  if (auto* at = member(*obj, "started_at"); at && at->is_string())
    s.started_at_ms = parse_started_at(at->get_ref<const std::string&>());
  if (auto* ctx = member(*obj, "stt_context")) s.stt_context = *ctx;
  return s;
}

// The order matters: a call already running here wins over everything, and the status is used only
// once it is known to exist.
RejoinAction choose_rejoin_action(const std::optional<std::string>& running,
                                  const std::optional<LiveCallStatus>& status,
                                  const std::optional<std::string>& named, bool offer) {
  if (running) return AlreadyInCall{*running};
  if (!status) return IgnoreCall{};
  if (!is_call_mode(status->mode)) return IgnoreCall{};
  // When a particular call was named, any other running one is ignored.
  if (named && *named != status->session_id) return IgnoreCall{};
  // A call started by "desktop" is rejoined directly even when offering is on.
  if (offer && status->started_by != "desktop") return OfferCall{*status};
  return RejoinCall{*status};
}

std::vector<std::string> collect_line_labels(const json::Json& lines) {
  std::vector<std::string> out;
  if (!lines.is_array()) return out;
  for (const auto& l : lines) {
    if (!l.is_object()) continue;
    if (auto* label = member(l, "label"); label && label->is_string())
      out.push_back(label->get<std::string>());
  }
  return out;
}

// The last "(part " counts: "Speaker 2 (part 3)" gives 3. A label without one, without the closing
// bracket or with no number inside is part 1.
std::uint32_t parse_part_label(std::string_view label) {
  const auto at = label.rfind("(part ");
  if (at == std::string_view::npos) return 1;
  const std::string_view after = label.substr(at + 6);
  if (after.empty() || !label.ends_with(")")) return 1;
  const std::string_view inner = text::trim_white_space(after.substr(0, after.size() - 1));
  return read_u32(inner).value_or(1);
}

// Expects the text after "Speaker ": "2 (part 3)" is cut at the space and gives 2.
std::optional<std::uint32_t> parse_speaker_number(std::string_view text) {
  return read_u32(text.substr(0, text.find(' ')));
}

// Never below 2. Labels up to part 3 give 4; speaker labels that name no part count as part 1 and
// give 2, as does having no speaker label at all.
std::uint32_t next_part_number(const std::vector<std::string>& labels) {
  std::optional<std::uint32_t> highest;
  for (const auto& l : labels)
    if (l.starts_with(kSpeakerPrefix)) highest = std::max(highest.value_or(0), parse_part_label(l));
  if (!highest) return 2;
  // Added in 64 bits, so the largest 32-bit part number stays at the maximum instead of wrapping
  // to 0.
  const std::uint64_t next = static_cast<std::uint64_t>(*highest) + 1;
  if (next > std::numeric_limits<std::uint32_t>::max())
    return std::numeric_limits<std::uint32_t>::max();
  return std::max<std::uint32_t>(2, static_cast<std::uint32_t>(next));
}

// 0 when no label carries a number. "Speaker 2 (part 3)" and "Speaker 5" give 5: the part number
// isn't considered.
std::uint32_t highest_speaker_number(const std::vector<std::string>& labels) {
  std::uint32_t best = 0;
  for (const auto& l : labels)
    if (l.starts_with(kSpeakerPrefix))
      if (auto n = parse_speaker_number(std::string_view(l).substr(kSpeakerPrefix.size())))
        best = std::max(best, *n);
  return best;
}

}  // namespace tv::call
