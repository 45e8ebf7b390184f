/*
 * Ends the process on a fatal error: panic passes its source location to panic_at, which hands a
 * PanicInfo to the current hook and aborts once that returns.
 */
#include "runtime/panic.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace tv {

namespace {
std::atomic<PanicHook> g_hook{&default_panic_hook};
}  // namespace

PanicHook set_panic_hook(PanicHook hook) {
  // Null puts the default hook back, so g_hook never holds null and panic_at calls it unchecked.
  return g_hook.exchange(hook ? hook : &default_panic_hook);
}

void default_panic_hook(const PanicInfo& info) {
  const std::string_view message = info.has_text ? info.message : "unknown panic";
  if (info.file) {
    // A string_view need not end in a null byte, so its length bounds the output.
    std::fprintf(stderr, "panic at %s:%u: %.*s\n", info.file, info.line,
                 static_cast<int>(message.size()), message.data());
  } else {
    std::fprintf(stderr, "panic: %.*s\n", static_cast<int>(message.size()), message.data());
  }
  std::fflush(stderr);
}

void panic(std::string_view message, std::source_location location) {
  panic_at(message, location.file_name(), static_cast<unsigned>(location.line()));
}

void panic_at(std::string_view message, const char* file, unsigned line) {
  PanicInfo info;
  info.message = message;
  info.file = file;
  info.line = line;
  g_hook.load()(info);
  std::abort();
}

}  // namespace tv
