// The desktop clipboard, plain Unicode text only.
//
// Any thread may call these. On X11 the clipboard is owned by a dedicated
// thread with its own display connection, so the selection is answered
// while the main thread sleeps between simulated keys. A read blocks until
// the owner answers or a short timeout passes.
#pragma once

#include <memory>
#include <string>

#include "runtime/result.h"

namespace tv::port {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text; an error when it holds no text or cannot be read.
  virtual Result<std::string> read_text() = 0;
  // Replaces the clipboard's content with `text` (UTF-8). On success the
  // program owns the clipboard until another application takes it.
  virtual Status write_text(const std::string& text) = 0;
};

}  // namespace tv::port
