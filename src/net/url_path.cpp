/*
 * Escapes text byte by byte, treating here the few characters where a form departs from
 * text::percent_encode and leaving the rest to it.
 */
#include "net/url_path.h"

#include "runtime/text.h"

namespace tv::net {

std::string encode_path_segment(std::string_view value) {
  std::string out;
  // An escape turns one byte into three, so this covers the longest result.
  out.reserve(value.size() * 3);
  for (char c : value) {
    if (c == '.') {
      out += "%2E";
    } else {
      out += text::percent_encode(std::string_view(&c, 1));
    }
  }
  return out;
}

std::string form_encode(std::string_view value) {
  std::string out;
  out.reserve(value.size() * 3);
  for (char c : value) {
    if (c == ' ') {
      out += '+';
    } else if (c == '*') {
      out += c;
    } else if (c == '~') {
      out += "%7E";
    } else {
      out += text::percent_encode(std::string_view(&c, 1));
    }
  }
  return out;
}

}  // namespace tv::net
