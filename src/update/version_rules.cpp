/*
 * Decides whether an offered version is newer, whether it is required, and which version a
 * signature names. Two parsers of different strictness feed these answers: "newer" needs a full
 * semantic version, "required" only a readable major and minor. A text that can't be read makes
 * either answer false, so a malformed version never leads to an update. The functions keep no
 * state.
 */
#include "update/version_rules.h"

#include <charconv>
#include <string>
#include <vector>

#include "runtime/text.h"

namespace tv::update {

namespace {

// A whole unsigned 64-bit decimal: digits, one leading "+" allowed.
std::optional<std::uint64_t> whole_number(std::string_view s) {
  // from_chars takes no "+" itself. Only one is dropped: "++2" still holds a "+" and fails the
  // digit check.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Overflow ends here: 18446744073709551616 is all digits but one above the 64-bit maximum, and
  // from_chars reports it out of range.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// `pre` holds views into the parsed text, which must outlive this value.
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string_view> pre;  // empty: a release
};

// Digits only, no leading zero (semantic versioning's numeric identifier).
std::optional<std::uint64_t> numeric_identifier(std::string_view s) {
  // "0" passes, "02" doesn't. The "+" is refused here because whole_number would accept it.
  if (s.empty() || (s.size() > 1 && s.front() == '0') || s.front() == '+') return std::nullopt;
  return whole_number(s);
}

std::optional<SemVer> parse_semver(std::string_view s) {
  s = text::trim_white_space(s);
  if (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  // Build metadata goes first because it may hold a hyphen: "2.12.2+a-b" is the release 2.12.2,
  // not a pre-release "b".
  if (auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);
  std::string_view pre;
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    pre = s.substr(dash + 1);
    s = s.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  SemVer v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = s.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = numeric_identifier(s.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    s = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  }
  while (!pre.empty()) {
    auto dot = pre.find('.');
    auto id = pre.substr(0, dot);
    if (id.empty()) return std::nullopt;
    v.pre.push_back(id);
    if (dot == std::string_view::npos) break;
    pre.remove_prefix(dot + 1);
    // Refuses a trailing full stop as in "rc."; without this the loop would end and accept it.
    if (pre.empty()) return std::nullopt;
  }
  return v;
}

bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

// <0, 0, >0 as semantic versioning orders pre-release identifiers.
int compare_pre(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  // No identifiers means a release, which ranks above any pre-release of the same numbers.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool na = all_digits(a[i]), nb = all_digits(b[i]);
    if (na && nb) {
      // More digits means a larger number, and equal lengths compare as text below, so "10" beats
      // "9" and no length can overflow.
      if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
    } else if (na != nb) {
      // A numeric identifier ranks below one with letters: "1" is under "rc".
      return na ? -1 : 1;
    }
    if (int c = a[i].compare(b[i]); c != 0) return c < 0 ? -1 : 1;
  }
  // All shared identifiers are equal, so the longer list is newer: "rc.1" over "rc".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_major_minor(std::string_view version) {
  std::string_view s = text::trim_white_space(version);
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  auto dot = s.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto major = whole_number(s.substr(0, dot));
  // Without a second full stop the whole rest is the minor part, so "2.13" reads as 13 and
  // "2.13-beta" fails.
  std::string_view rest = s.substr(dot + 1);
  auto minor = whole_number(rest.substr(0, rest.find('.')));
  if (!major || !minor) return std::nullopt;
  return std::make_pair(*major, *minor);
}

bool is_newer_version(std::string_view offered, std::string_view running) {
  auto a = parse_semver(offered);
  auto b = parse_semver(running);
  if (!a || !b) return false;
  if (a->major != b->major) return a->major > b->major;
  if (a->minor != b->minor) return a->minor > b->minor;
  if (a->patch != b->patch) return a->patch > b->patch;
  return compare_pre(a->pre, b->pre) > 0;
}

bool is_required_update(std::string_view offered, std::string_view running) {
  auto a = parse_major_minor(offered);
  auto b = parse_major_minor(running);
  // Pairs compare the major first: (3, 0) is above (2, 12).
  return a && b && *a > *b;
}

std::optional<std::string> signed_package_version(std::string_view trusted_comment) {
  constexpr std::string_view kProgram = "talvoruna ";
  if (!trusted_comment.starts_with(kProgram)) return std::nullopt;
  std::string_view version = trusted_comment.substr(kProgram.size());
  // Nothing is trimmed, so a trailing space stays part of the version and an exact comparison will
  // notice it.
  version = version.substr(0, version.find('\t'));
  if (version.empty()) return std::nullopt;
  return std::string(version);
}

}  // namespace tv::update
