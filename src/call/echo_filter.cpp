/*
 * Judges whether one text repeats another by cutting both into lower-case words and comparing the
 * lists. is_echo_of respects word order, while is_speaker_echo only asks which words occur once a
 * text has more than three. Their splitters are not interchangeable: echo_words drops punctuation
 * inside a word, so "don't" becomes "dont", whereas speaker_echo_words keeps the apostrophe and
 * cuts "well-known" in two. Text is read by code point, and the three-fifths limits are computed
 * in integers to avoid rounding.
 */
#include "call/echo_filter.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <unordered_set>

namespace tv::call {
namespace {

bool is_alnum(UChar32 c) {
  // The numeric type also admits characters such as fractions and superscript digits, not only
  // decimal digits.
  return u_isUAlphabetic(c) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string lower(const icu::UnicodeString& s) {
  icu::UnicodeString copy(s);
  copy.toLower(icu::Locale::getRoot());
  std::string out;
  copy.toUTF8String(out);
  return out;
}

}  // namespace

std::vector<std::string> echo_words(std::string_view text) {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  std::vector<std::string> words;
  icu::UnicodeString word;
  auto flush = [&] {
    // Repeated spaces or a lone dash leave the word empty and must not yield an entry.
    if (!word.isEmpty()) words.push_back(lower(word));
    word.remove();
  };
  for (std::int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    // Steps over one or two UTF-16 units, so a surrogate pair is never cut.
    i += U16_LENGTH(c);
    if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE))
      flush();
    else if (is_alnum(c))
      word.append(c);
  }
  // The last word has no separator after it and would be lost without this.
  flush();
  return words;
}

std::vector<std::string> speaker_echo_words(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::vector<std::string> words;
  icu::UnicodeString word;
  auto flush = [&] {
    if (!word.isEmpty()) {
      std::string w;
      word.toUTF8String(w);
      words.push_back(std::move(w));
    }
    word.remove();
  };
  for (std::int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    i += U16_LENGTH(c);
    if (is_alnum(c) || c == U'\'')
      word.append(c);
    else
      flush();
  }
  flush();
  return words;
}

bool is_echo_of(std::string_view line, std::string_view reference) {
  const auto a = echo_words(line);
  const auto b = echo_words(reference);
  const std::size_t m = a.size(), n = b.size();
  if (m <= 4 || n == 0) return false;
  // Two rolling rows of each table give the same counts as the full tables.
  std::vector<std::uint64_t> lcs_prev(n + 1, 0), lcs_cur(n + 1, 0);
  std::vector<std::uint64_t> run_prev(n + 1, 0), run_cur(n + 1, 0);
  std::uint64_t longest = 0;
  for (std::size_t i = 1; i <= m; ++i) {
    lcs_cur[0] = 0;
    run_cur[0] = 0;
    for (std::size_t j = 1; j <= n; ++j) {
      if (a[i - 1] == b[j - 1]) {
        lcs_cur[j] = lcs_prev[j - 1] + 1;
        run_cur[j] = run_prev[j - 1] + 1;
        longest = std::max(longest, run_cur[j]);
      } else {
        lcs_cur[j] = std::max(lcs_prev[j], lcs_cur[j - 1]);
        run_cur[j] = 0;
      }
    }
    // After the swap the finished row is the previous one, which is why the result is read from
    // lcs_prev.
    std::swap(lcs_prev, lcs_cur);
    std::swap(run_prev, run_cur);
  }
  // A line of 7 words needs 5 in order, since 5*5 = 25 reaches 21 and 5*4 = 20 does not.
  return 5 * lcs_prev[n] >= 3 * m && longest >= 4;
}

bool is_speaker_echo(std::string_view text, const std::vector<std::string>& candidates) {
  const auto words = speaker_echo_words(text);
  const std::size_t n = words.size();
  if (n == 0) return false;
  for (const auto& candidate : candidates) {
    const auto cw = speaker_echo_words(candidate);
    // Up to three words must match in full and in order, with nothing extra in the candidate.
    if (n <= 3) {
      if (cw == words) return true;
      continue;
    }
    const std::unordered_set<std::string> present(cw.begin(), cw.end());
    std::size_t count = 0;
    // Repeats count each time: "no no no no yes" against a candidate with just "no" scores 4 of 5.
    for (const auto& w : words) count += present.count(w);
    if (5 * count >= 3 * n) return true;
  }
  return false;
}

std::size_t count_words(std::string_view text) {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  std::size_t count = 0;
  bool in_word = false;
  for (std::int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    i += U16_LENGTH(c);
    const bool space = u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    // Counts at the step from space to non-space, so a lone dash is a word here, unlike in the
    // splitters above.
    if (!space && !in_word) ++count;
    in_word = !space;
  }
  return count;
}

}  // namespace tv::call
