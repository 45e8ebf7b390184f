/*
 * Judges the last run by the marker it left, then puts this version in its place until
 * clear_running_marker removes it. The same start-up call installs log_fatal_error as terminate
 * handler, which passes an uncaught exception's text through redact_panic_message into the log.
 * g_previous holds the handler that was replaced, so it still gets its turn afterwards.
 */
#include "app/previous_run.h"

#include <pthread.h>

#include <exception>
#include <mutex>
#include <optional>

#include "build_config.h"
#include "config/settings_store.h"
#include "platform/app_log.h"
#include "runtime/atomic_file.h"
#include "runtime/read_file.h"
#include "runtime/text.h"

namespace tv::app {

namespace fs = std::filesystem;

namespace {

std::terminate_handler g_previous = nullptr;

std::string thread_name() {
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') {
    return "unnamed";
  }
  return name;
}

[[noreturn]] void log_fatal_error() {
  std::string message = "unknown panic";
  // Null when terminate was called with no exception in flight; then, as for a thrown type outside
  // std::exception, "unknown panic" stays.
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      message = ex.what();
    } catch (...) {
    }
  }
  append_log_line("[crash] panic on thread " + thread_name() + ": " +
                  redact_panic_message(message) + " at unknown");
  if (g_previous) g_previous();
  std::abort();
}

}  // namespace

std::string redact_panic_message(std::string_view message) {
  std::string out;
  std::size_t chars = 0;
  std::optional<char> open;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (open) {
      // Only the same mark closes a stretch, so "a'b" is one; an unclosed one swallows the rest.
      if (c == *open) open.reset();
      continue;
    }
    if (chars == 120) break;
    if (c == '"' || c == '\'' || c == '`') {
      out += "…";
      open = c;
      ++chars;
      continue;
    }
    // One character is one code point: copy its continuation bytes along.
    out += c;
    // For "é" (C3 A9), A9 & C0 is 80, so both bytes are copied and count as one; the limit never
    // splits it.
    while (i + 1 < message.size() && (static_cast<unsigned char>(message[i + 1]) & 0xC0) == 0x80) {
      out += message[++i];
    }
    ++chars;
  }
  return out;
}

namespace {
constexpr std::string_view kRunningMarker = "running";
}  // namespace

void clear_running_marker(const fs::path& config_folder) {
  std::error_code ec;
  fs::remove(config_folder / kRunningMarker, ec);
}

void report_previous_run(const AppFolders& folders) {
  static std::once_flag hook_once;
  // Once only: a second install would store log_fatal_error as its own predecessor, and it would
  // call itself endlessly.
  std::call_once(hook_once, [] { g_previous = std::set_terminate(log_fatal_error); });
  auto dir = folders.config_dir();
  if (!dir) return;
  const fs::path marker = *dir / kRunningMarker;
  std::error_code ec;
  if (fs::is_regular_file(marker, ec)) {
    auto text = read_regular_file(marker, 4096);
    if (text && text::is_valid_utf8(*text)) {
      const std::string trimmed(text::trim_white_space(*text));
      if (trimmed == build::kAppVersion) {
        append_log_line(
            "[app] previous run ended without a normal quit (crash, force quit, or the "
            "computer shut down)");
      } else {
        append_log_line("[app] updated from v" + trimmed);
      }
    }
  }
  // Written after the check above, which would otherwise find this run's own marker.
  fs::create_directories(*dir, ec);
  (void)write_file_atomically(marker, build::kAppVersion);
}

}  // namespace tv::app
