// Echo tests of call lines: the other side's words picked up again by the
// microphone. Two word rules and two comparisons (see the .cpp).
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tv::call {

// Split at white-space runs; only letters and digits kept; lower-cased.
std::vector<std::string> echo_words(std::string_view text);
// Lower-cased; split at every character that is neither a letter, a digit
// nor the apostrophe U+0027.
std::vector<std::string> speaker_echo_words(std::string_view text);

// At least five words, three fifths of them in order in the reference and
// four in an unbroken row.
bool is_echo_of(std::string_view line, std::string_view reference);
// Up to three words: one candidate with the same words. More: a candidate
// holding at least three fifths of the words.
bool is_speaker_echo(std::string_view text, const std::vector<std::string>& candidates);

// White-space-separated words of the text as given.
std::size_t count_words(std::string_view text);

}  // namespace tv::call
