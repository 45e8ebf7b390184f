/*
 * Decides from an application name and a window's text whether a browser is showing a meeting. A
 * name that matches no browser ends the check. Otherwise the text is searched for the meeting
 * address, and a "Meet" title is tried only when there is none; both paths end in the same code
 * check.
 */
#include "call/meet_detection.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <string>

#include "call/call_text.h"
#include "runtime/text.h"

namespace tv::call {
namespace {

constexpr std::array<std::string_view, 8> kBrowsers = {
    "google chrome", "chrome",         "chromium", "arc",
    "brave browser", "microsoft edge", "msedge",   "safari"};
constexpr std::string_view kMeetAddress = "meet.google.com/";

}  // namespace

// Splits the leading run of letters and dashes at each dash. "abc-defg-hij?x" gives 3, 4, 3 and
// passes; "abc-defg-hij-" has a fourth, empty piece and fails, as does empty text with its one
// empty piece.
bool is_meet_code(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && ((text[n] >= 'a' && text[n] <= 'z') || text[n] == '-')) ++n;
  const std::string_view head = text.substr(0, n);
  std::array<std::size_t, 3> lengths{};
  std::size_t pieces = 0, start = 0;
  while (true) {
    const auto dash = head.find('-', start);
    const std::size_t len = (dash == std::string_view::npos ? head.size() : dash) - start;
    if (pieces < 3) lengths[pieces] = len;
    ++pieces;
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  return pieces == 3 && lengths[0] == 3 && lengths[1] == 4 && lengths[2] == 3;
}

bool detect_meet_call(std::string_view app_name, std::string_view window_text) {
  std::string name(text::trim_white_space(app_name));
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  bool browser = false;
  for (auto entry : kBrowsers) {
    // A longer name must continue with a space: "google chrome beta" matches, "chromecast" does
    // not.
    if (name == entry ||
        (name.size() > entry.size() && name.starts_with(entry) && name[entry.size()] == ' ')) {
      browser = true;
      break;
    }
  }
  if (!browser) return false;
  const std::string_view text = text::trim_white_space(window_text);
  if (auto at = text.find(kMeetAddress); at != std::string_view::npos) {
    std::string_view rest = text.substr(at + kMeetAddress.size());
    rest = rest.substr(0, rest.find(kMeetAddress));
    return is_meet_code(rest);
  }
  // The prefix lengths are bytes: a long dash takes three in UTF-8, so 5 + 3 + 1 = 9, against 7
  // with the plain hyphen.
  std::string_view rest;
  if (text.starts_with("Meet - "))
    rest = text.substr(7);
  else if (text.starts_with("Meet \u2013 ") || text.starts_with("Meet \u2014 "))
    rest = text.substr(9);
  else
    return false;
  // The first word, words separated by white-space runs.
  const auto* s = reinterpret_cast<const std::uint8_t*>(rest.data());
  const auto len = static_cast<std::int32_t>(rest.size());
  std::int32_t i = 0, begin = -1, end = len;
  while (i < len) {
    const std::int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(s, i, len, c);
    // Ill-formed bytes give a negative c and count as part of a word.
    const bool space = c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    if (begin < 0 && !space) begin = at;
    if (begin >= 0 && space) {
      end = at;
      break;
    }
  }
  if (begin < 0) return is_meet_code("");
  return is_meet_code(
      rest.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

}  // namespace tv::call
