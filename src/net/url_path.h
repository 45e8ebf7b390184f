// Path segments of service addresses built from values the service or a
// page handed us (record ids, file names).
#pragma once

#include <string>
#include <string_view>

namespace tv::net {

// `value` percent-encoded as exactly one path segment: every byte but
// A-Z a-z 0-9 - _ ~ becomes %XX, dots included, so neither "a/b?c" nor ".."
// can reach another endpoint or climb the path. The HTTP client sends paths
// as they are written (no dot-segment folding), so what is encoded here is
// what the service receives.
std::string encode_path_segment(std::string_view value);

// `value` as one name or value of a query in the
// application/x-www-form-urlencoded form of the URL standard: a blank
// becomes "+", A-Z a-z 0-9 and "*-._" stay, every other byte becomes %XX
// ("&", "=", "+", "%" and "~" included).
std::string form_encode(std::string_view value);

}  // namespace tv::net
