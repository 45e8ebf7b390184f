// What every test program and test tool sets up before its first line runs,
// the way the program does at start: the log file as the log's sink and the
// system's known folders (tests that want others install them over these).
// Desktop ports are no process-wide state: a test that wants the real
// desktop builds them with support/desktop_ports.h.
#pragma once

namespace tv::test {

void install_process_defaults();

// The process's own log file (the system's folders) as the log's sink again.
void install_default_log_file();

}  // namespace tv::test
