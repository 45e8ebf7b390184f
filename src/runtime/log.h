// The one diagnostic log, as every layer sees it: append_log_line never
// fails, never reports and never stops the caller. Where the lines go is
// the program's choice: it installs a sink at start-up (the log file). Lines
// written before a sink is installed are kept, up to kMaxHeldLogLines, and
// handed to the sink, in order, when it is installed.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "runtime/clock.h"

namespace tv {

inline constexpr std::size_t kMaxHeldLogLines = 4096;

// The longest text from outside the program (a server's reply, a link, a
// file name) that a log line takes whole.
inline constexpr std::size_t kOutsideLogTextBytes = 1000;

// How the sink writes a message: escaped into one physical line (every
// message of the program, since most carry some text from outside), or as
// written (our own pages' messages, whose line feeds start new lines).
enum class LogForm { Escaped, AsWritten };

// Receives each line's time (when it was appended), its message and its
// form. Called with the log's own lock held, so lines reach it one at a
// time, in order.
using LogSink = std::function<void(SystemTime time, std::string_view message, LogForm form)>;

// Safe from any thread.
void append_log_line(std::string_view message);
// The same for a message of our own pages, written as it is.
void append_log_as_written(std::string_view message);

// `text` from outside the program, ready to go into a log message: whole
// when it has at most `limit` bytes, else its first `limit` bytes (whole
// code points only) and the mark " [... cut: N bytes in all]".
std::string outside_text(std::string_view text, std::size_t limit = kOutsideLogTextBytes);

// Installs `sink` (an empty one holds lines again) and hands it the held lines.
void set_log_sink(LogSink sink);

}  // namespace tv
