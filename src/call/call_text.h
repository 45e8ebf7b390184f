// Small text rules of the call engine: URL path segments and the call modes.
// Plain functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace tv::call {

// Every byte outside A-Z a-z 0-9 "-" "_" "." "~" as %XX.
std::string percent_encode_segment(std::string_view segment);

// The six call modes, compared exactly.
bool is_call_mode(std::string_view mode);
// "meeting" and "sales": voice context, no answer keys, no ghost lock.
bool is_meeting_mode(std::string_view mode);

}  // namespace tv::call
