// Whether the foreground window is a browser showing a Google Meet meeting:
// a known browser by its application name, and a meeting code after the
// meeting address or at the start of a "Meet - " title.
//
// Thread-safety: pure functions.
#pragma once

#include <string_view>

namespace tv::call {

bool detect_meet_call(std::string_view app_name, std::string_view window_text);
// Begins with three groups of 3, 4 and 3 lower-case letters joined by "-".
bool is_meet_code(std::string_view text);

}  // namespace tv::call
