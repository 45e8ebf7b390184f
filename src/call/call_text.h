// Small text rules of the call engine: trimming by the Unicode White_Space
// property and the id rule for ids that become folder names and URL path
// segments. Plain functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace tv::call {

// Removes White_Space characters from both ends.
std::string_view trim_white(std::string_view text);
// True when the text holds a White_Space character only (or nothing).
inline bool is_blank(std::string_view text) { return trim_white(text).empty(); }
// Every byte outside A-Z a-z 0-9 "-" "_" "." "~" as %XX.
std::string percent_encode_segment(std::string_view segment);

// The six call modes, compared exactly.
bool is_call_mode(std::string_view mode);
// "meeting" and "sales": voice context, no answer keys, no ghost lock.
bool is_meeting_mode(std::string_view mode);

}  // namespace tv::call
