// The lines a test writes to a probe's standard input, read on the GLib
// main loop: each line, without its line end, goes to `on_line`, which
// answers whether to go on reading; at the end of the input, or when it
// answers no, `on_end` runs once (the probes end their loop there). And
// the "READY" a probe says once that loop runs.
#pragma once

#include <functional>
#include <string>

namespace tv::testing {

void read_probe_lines(std::function<bool(const std::string& line)> on_line,
                      std::function<void()> on_end);

// Says "READY" (on stdout, flushed) once the GLib main loop runs.
void say_ready_when_running();

}  // namespace tv::testing
