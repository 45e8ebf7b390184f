// A part an object cannot work without: it is handed in, or building the
// object graph stops here with an exception that names the part. Nothing is
// built in its place.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace tv {

// Thrown when a required part was not handed in.
class MissingPart : public std::invalid_argument {
 public:
  explicit MissingPart(const std::string& what)
      : std::invalid_argument("a required part is missing: " + what) {}
};

// `part` itself (a pointer, a smart pointer, a function); throws MissingPart
// naming `what` when it is empty.
template <class P>
P required(P part, const char* what) {
  if (!part) throw MissingPart(what);
  return part;
}

}  // namespace tv
