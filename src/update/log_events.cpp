#include "update/log_events.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "runtime/text.h"

namespace tv::update {

namespace {

constexpr std::size_t kMaxTagBytes = 32;

std::string replace_all(std::string_view text, std::string_view what, std::string_view with) {
  std::string out;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(what, from);
    if (at == std::string_view::npos) break;
    out.append(text.substr(from, at - from));
    out.append(with);
    from = at + what.size();
  }
  out.append(text.substr(from));
  return out;
}

int log_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One round of decoding the forms in which a path, an address or a link
// reaches a log line unrecognised: percent-encoding ("%40", "%2F") and the
// escapes of JSON text ("\/", "\u0040"); everything else stays.
std::string decode_log_forms_once(std::string_view msg) {
  std::string out;
  out.reserve(msg.size());
  for (std::size_t i = 0; i < msg.size(); ++i) {
    const char c = msg[i];
    if (c == '%' && i + 2 < msg.size()) {
      const int hi = log_hex_digit(msg[i + 1]), lo = log_hex_digit(msg[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    if (c == '\\' && i + 1 < msg.size() && msg[i + 1] == '/') {
      out.push_back('/');
      ++i;
      continue;
    }
    if (c == '\\' && i + 5 < msg.size() && msg[i + 1] == 'u' && msg[i + 2] == '0' &&
        msg[i + 3] == '0') {
      const int hi = log_hex_digit(msg[i + 4]), lo = log_hex_digit(msg[i + 5]);
      if (hi >= 0 && lo >= 0 && hi < 8) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 5;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

// Decoded until nothing changes (a value encoded twice is decoded twice),
// a few rounds at most, then made valid UTF-8 again.
std::string decode_log_forms(std::string_view msg) {
  std::string m(msg);
  for (int round = 0; round < 4; ++round) {
    std::string next = decode_log_forms_once(m);
    if (next == m) break;
    m = std::move(next);
  }
  return text::lossy_utf8(m);
}

// The profile folder wherever it stands, also when its separators are
// doubled ("/home//alex", "//home/alex"): each becomes "~".
std::string mask_home_folder(std::string_view msg, std::string_view profile) {
  std::vector<std::string_view> parts;
  for (std::size_t from = 0; from < profile.size();) {
    const std::size_t slash = profile.find('/', from);
    const std::size_t end = slash == std::string_view::npos ? profile.size() : slash;
    if (end > from) parts.push_back(profile.substr(from, end - from));
    from = end + 1;
  }
  if (parts.empty() || profile.front() != '/') return replace_all(msg, profile, "~");
  std::string out;
  std::size_t i = 0;
  while (i < msg.size()) {
    std::size_t j = i;
    // The folder begins at the last slash of a run ("file:///home/..."); the
    // separators inside it may be doubled.
    bool matched = msg[i] == '/' && i + 1 < msg.size() && msg[i + 1] != '/';
    for (std::size_t k = 0; matched && k < parts.size(); ++k) {
      if (j >= msg.size() || msg[j] != '/') {
        matched = false;
        break;
      }
      while (j < msg.size() && msg[j] == '/') ++j;
      if (msg.substr(j, parts[k].size()) != parts[k]) matched = false;
      j += parts[k].size();
    }
    if (matched) {
      out.push_back('~');
      i = j;
    } else {
      out.push_back(msg[i]);
      ++i;
    }
  }
  return out;
}

// Inside each pair of double quotes, whatever stands before `pattern` is
// replaced by "<name>".
std::string mask_possessive_names(std::string_view msg, std::string_view pattern) {
  std::string out;
  std::size_t i = 0;
  while (i < msg.size()) {
    const std::size_t open = msg.find('"', i);
    if (open == std::string_view::npos) break;
    const std::size_t close = msg.find('"', open + 1);
    if (close == std::string_view::npos) break;
    out.append(msg.substr(i, open + 1 - i));
    const std::string_view inner = msg.substr(open + 1, close - open - 1);
    const std::size_t at = inner.find(pattern);
    if (at == std::string_view::npos) {
      out.append(inner);
    } else {
      out.append("<name>");
      out.append(inner.substr(at));
    }
    out.push_back('"');
    i = close + 1;
  }
  out.append(msg.substr(i));
  return out;
}

std::string mask_emails(std::string_view msg) {
  std::string out;
  std::size_t from = 0;
  while (true) {
    const std::size_t blank = msg.find(' ', from);
    const std::string_view piece =
        msg.substr(from, blank == std::string_view::npos ? std::string_view::npos : blank - from);
    const bool email =
        piece.find('@') != std::string_view::npos && piece.find('.') != std::string_view::npos;
    out.append(email ? std::string_view("<email>") : piece);
    if (blank == std::string_view::npos) break;
    out.push_back(' ');
    from = blank + 1;
  }
  return out;
}

bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (std::size_t k = 0; k < prefix.size(); ++k) {
    if (std::tolower(static_cast<unsigned char>(text[at + k])) != prefix[k]) return false;
  }
  return true;
}

// Where a link ends: a blank, a quote or an angle bracket.
bool ends_link(char c) {
  return c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '`' || c == '<' || c == '>';
}

// The characters of a bearer credential (a token's base64url parts and
// the dots between them, or base64).
bool in_credential(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
         c == '~' || c == '+' || c == '/' || c == '=';
}

// The characters of a token part (base64url).
bool in_token_part(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

// The length of a signed sign-in token at `at` (three base64url parts
// joined by dots, the middle one a JSON object: "eyJ"), or 0. Any such
// token is masked, so one of an earlier sign-in is no more sent than the
// current one.
std::size_t signed_token_length(std::string_view msg, std::size_t at) {
  if (at > 0 && (in_token_part(msg[at - 1]) || msg[at - 1] == '.')) return 0;
  std::size_t j = at;
  const auto part = [&] {
    const std::size_t from = j;
    while (j < msg.size() && in_token_part(msg[j])) ++j;
    return j - from;
  };
  if (part() == 0 || j >= msg.size() || msg[j] != '.') return 0;
  ++j;
  if (msg.substr(j, 3) != "eyJ" || part() < 4 || j >= msg.size() || msg[j] != '.') return 0;
  ++j;
  if (part() == 0) return 0;
  return j - at;
}

// Query names whose values are credentials in any address: a sign-in code,
// a token or key, a storage signature.
bool is_secret_query_name(std::string_view name) {
  const std::string lower = text::ascii_lower(name);
  static constexpr std::array<std::string_view, 14> kNames = {"code",
                                                              "token",
                                                              "key",
                                                              "sig",
                                                              "signature",
                                                              "access_token",
                                                              "refresh_token",
                                                              "id_token",
                                                              "api_key",
                                                              "apikey",
                                                              "password",
                                                              "client_secret",
                                                              "x-amz-signature",
                                                              "x-amz-security-token"};
  if (std::find(kNames.begin(), kNames.end(), lower) != kNames.end()) return true;
  return lower.ends_with("_token") || lower.ends_with("-token") || lower.ends_with("-signature") ||
         lower == "x-amz-credential" || lower == "x-goog-signature";
}

bool in_query_name(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
}

// The credential after "Bearer ", the query (and fragment) of a program
// link, the value of a credential's name in any query ("?code=", "&token=")
// and any signed token are replaced; the word, the name and the link's path
// stay, so the line still says what happened.
std::string mask_credentials(std::string_view msg) {
  std::string out;
  std::size_t i = 0;
  while (i < msg.size()) {
    const bool word_start = i == 0 || !std::isalnum(static_cast<unsigned char>(msg[i - 1]));
    if (const std::size_t n = signed_token_length(msg, i); n > 0) {
      out.append("<token>");
      i += n;
      continue;
    }
    if (in_query_name(msg[i]) && (i == 0 || !in_query_name(msg[i - 1]))) {
      std::size_t eq = i;
      while (eq < msg.size() && in_query_name(msg[eq])) ++eq;
      if (eq < msg.size() && msg[eq] == '=' && is_secret_query_name(msg.substr(i, eq - i))) {
        std::size_t end = eq + 1;
        while (end < msg.size() && !ends_link(msg[end]) && msg[end] != '&' && msg[end] != '#' &&
               msg[end] != ',' && msg[end] != ';' && msg[end] != ')')
          ++end;
        out.append(msg.substr(i, eq + 1 - i));
        if (end > eq + 1) out.append("<redacted>");
        i = end;
        continue;
      }
    }
    if (word_start && starts_with_nocase(msg, i, "bearer ")) {
      std::size_t j = i + 7;
      while (j < msg.size() && msg[j] == ' ') ++j;
      std::size_t end = j;
      while (end < msg.size() && in_credential(msg[end])) ++end;
      out.append(msg.substr(i, j - i));
      if (end > j) out.append("<token>");
      i = end;
      continue;
    }
    if (word_start && starts_with_nocase(msg, i, "talvoruna:")) {
      std::size_t end = i;
      while (end < msg.size() && !ends_link(msg[end])) ++end;
      const std::string_view link = msg.substr(i, end - i);
      const std::size_t cut = link.find_first_of("?#");
      if (cut == std::string_view::npos) {
        out.append(link);
      } else {
        out.append(link.substr(0, cut + 1));
        out.append("<redacted>");
      }
      i = end;
      continue;
    }
    out.push_back(msg[i]);
    ++i;
  }
  return out;
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

struct ParsedLine {
  std::string_view ts, version, tag, msg;
  std::optional<std::uint64_t> num;
};

std::optional<ParsedLine> parse_line(std::string_view line) {
  ParsedLine p;
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  p.ts = line.substr(0, first);
  const std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos || second + 1 >= line.size()) return std::nullopt;
  p.version = line.substr(first + 1, second - first - 1);
  const std::string_view rest = line.substr(second + 1);
  if (rest.front() != '[') return std::nullopt;
  const std::size_t close = rest.find("] ", 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view tag_text = rest.substr(1, close - 1);
  p.msg = rest.substr(close + 2);
  const std::size_t hash = tag_text.find(" #");
  if (hash != std::string_view::npos) {
    p.num = parse_number(tag_text.substr(hash + 2));
    tag_text = tag_text.substr(0, hash);
  }
  p.tag = tag_text;
  if (p.ts.empty() || p.ts.back() != 'Z') return std::nullopt;
  if (p.tag.empty() || p.tag.size() > kMaxTagBytes) return std::nullopt;
  while (!p.version.empty() && p.version.front() == 'v') p.version.remove_prefix(1);
  return p;
}

}  // namespace

std::string mask_log_message(std::string_view msg, const std::optional<std::string>& profile,
                             std::string_view token) {
  // Matched on the decoded text: a folder, an address or a link written
  // percent-encoded or JSON-escaped is the same personal data.
  std::string m = decode_log_forms(msg);
  if (profile && !profile->empty()) m = mask_home_folder(m, *profile);
  m = mask_possessive_names(m, "\u2019s ");
  m = mask_possessive_names(m, "'s ");
  m = mask_emails(m);
  m = mask_credentials(m);
  // A stored token is long; a few bytes would mask ordinary words.
  if (token.size() >= 8) m = replace_all(m, token, "<token>");
  return m;
}

PreparedLog prepare_log_events(std::string_view chunk, std::string& launch,
                               const std::optional<std::string>& profile, std::string_view token) {
  PreparedLog out;
  const std::size_t last = chunk.rfind('\n');
  if (last == std::string_view::npos) return out;
  out.consumed = last + 1;
  const std::string_view text = chunk.substr(0, last + 1);
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t nl = text.find('\n', from);
    std::string_view line = text.substr(from, nl - from);
    from = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto p = parse_line(line);
    if (!p) continue;
    if (p->tag == "app" && p->msg.substr(0, 8) == "launched") launch = std::string(p->ts);
    LogEvent e;
    e.ts = std::string(p->ts);
    e.launch = launch.empty() ? "unknown" : launch;
    e.tag = std::string(p->tag);
    e.num = p->num;
    e.msg = mask_log_message(p->msg, profile, token);
    if (out.batches.empty() || out.batches.back().version != p->version) {
      out.batches.push_back({std::string(p->version), {}});
    }
    out.batches.back().events.push_back(std::move(e));
  }
  return out;
}

}  // namespace tv::update
