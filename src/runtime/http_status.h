// The standard reason phrases of HTTP status codes, for what the program
// logs of a service's answer and for the status lines it writes itself.
#pragma once

#include <string>

namespace tv::http {

// "401 Unauthorized": the code, a blank and the standard reason phrase, or
// "<unknown status code>" after the blank for a code without one.
std::string status_line_text(int status);

}  // namespace tv::http
