// The one diagnostic log, as every layer sees it: append_log_line never
// fails, never reports and never stops the caller. Where the lines go is
// the program's choice: it installs a sink at start-up (the log file). Lines
// written before a sink is installed are kept, up to kMaxHeldLogLines, and
// handed to the sink, in order, when it is installed.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "runtime/clock.h"

namespace tv {

inline constexpr std::size_t kMaxHeldLogLines = 4096;

// Receives each line's time (when it was appended) and its message. Called
// with the log's own lock held, so lines reach it one at a time, in order.
using LogSink = std::function<void(SystemTime time, std::string_view message)>;

// Safe from any thread.
void append_log_line(std::string_view message);

// Installs `sink` (an empty one holds lines again) and hands it the held lines.
void set_log_sink(LogSink sink);

}  // namespace tv
