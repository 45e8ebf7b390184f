// The program's own fatal path: a failed assertion or an impossible state
// ends the process through panic(). The process has one panic hook, called
// on the panicking thread with the message and the place, before the
// default handling (a line on stderr, then abort). Whoever installs a hook
// gets the one it replaces and hands over to it.
//
// Threads: panic() from any thread, several at once included; the hook is
// swapped atomically.
#pragma once

#include <source_location>
#include <string_view>

namespace tv {

struct PanicInfo {
  // The panic's message; `has_text` false when it had none that is text
  // (an exception of a foreign kind reaching std::terminate).
  std::string_view message;
  bool has_text = true;
  // Where it was raised; a null file when nobody knows.
  const char* file = nullptr;
  unsigned line = 0;
};

using PanicHook = void (*)(const PanicInfo&);

// Installs `hook` and answers the one it replaces (the default one at first).
PanicHook set_panic_hook(PanicHook hook);

// The default handling: "panic at {file}:{line}: {message}" on stderr.
void default_panic_hook(const PanicInfo& info);

// Runs the panic hook, then aborts.
[[noreturn]] void panic(std::string_view message,
                        std::source_location location = std::source_location::current());
// The same for a place given as file and line (assertion macros).
[[noreturn]] void panic_at(std::string_view message, const char* file, unsigned line);

// The calling thread's name as it was given to set_current_thread_name
// (whole, not cut to the system's limit), or empty when it has none.
std::string_view current_thread_name();

// True while the calling thread is inside append_log_line (its sink runs):
// a panic hook there must not log, or it would wait for the lock its own
// thread holds.
bool log_lock_held_here();

}  // namespace tv
