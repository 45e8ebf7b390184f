/*
 * Logs how the last run ended and leaves a crash line when this one fails. report_previous_run
 * installs both hooks, then reads the old marker, and writes the new one last, since writing
 * destroys what the old one tells. A panic and an uncaught exception arrive through different
 * hooks but meet in log_crash_line, which has panic_line build the text. Each hook then calls the
 * one it replaced, kept in a global.
 */
#include "shell/previous_run.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <mutex>
#include <optional>

#include "build_config.h"
#include "config/settings_store.h"
#include "platform/app_log.h"
#include "runtime/atomic_file.h"
#include "runtime/read_file.h"
#include "runtime/text.h"
#include "update/crash_reports.h"

namespace tv::app {

namespace fs = std::filesystem;

namespace {

std::terminate_handler g_previous_terminate = nullptr;
PanicHook g_previous_panic = nullptr;

// Set while this thread writes a crash line: a fatal error raised while
// writing it goes straight to the hook that was replaced.
thread_local bool t_in_crash_hook = false;

std::string thread_name() {
  const std::string_view name = current_thread_name();
  if (!name.empty()) return std::string(name);
  // On Linux the first thread's id equals the process id, so the main thread is recognised without
  // having been named.
  if (::syscall(SYS_gettid) == ::getpid()) return "main";
  return "unnamed";
}

// Logs the crash line unless this thread cannot: it is already writing one,
// or it holds the log's lock (the fatal error came from inside the log).
void log_crash_line(const PanicInfo& info) {
  if (t_in_crash_hook || log_lock_held_here()) return;
  t_in_crash_hook = true;
  append_log_line(panic_line(info, thread_name()));
  t_in_crash_hook = false;
}

void log_panic(const PanicInfo& info) {
  log_crash_line(info);
  if (g_previous_panic) g_previous_panic(info);
}

[[noreturn]] void log_uncaught_exception() {
  std::string message;
  PanicInfo info;
  info.has_text = false;
  // std::terminate can also be called with no exception in flight; has_text then stays false and
  // the line says "unknown panic".
  if (auto e = std::current_exception()) {
    try {
      // Rethrowing is how the type behind the pointer is reached. Anything not derived from
      // std::exception, such as a thrown int, has no text to offer.
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      message = ex.what();
      info.has_text = true;
    } catch (...) {
    }
  }
  info.message = message;
  log_crash_line(info);
  if (g_previous_terminate) g_previous_terminate();
  // A terminate handler must not return, so this covers a replaced handler that is null or comes
  // back.
  std::abort();
}

}  // namespace

std::string redact_panic_message(std::string_view message) {
  std::string out;
  std::size_t chars = 0;
  std::optional<char> open;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    // Only the mark that opened a stretch closes it, so "a'b" in double quotes is one stretch.
    // Without a closing mark the rest of the message is dropped.
    if (open) {
      if (c == *open) open.reset();
      continue;
    }
    // Tested before anything is added, so the result stops at exactly 120 characters. The "…"
    // counts as one of them, though it takes three bytes.
    if (chars == 120) break;
    if (c == '"' || c == '\'' || c == '`') {
      out += "…";
      open = c;
      ++chars;
      continue;
    }
    // One character is one code point: copy its continuation bytes along.
    out += c;
    // UTF-8 continuation bytes have the form 10xxxxxx. Taking them along keeps the limit from
    // cutting a character in half.
    while (i + 1 < message.size() && (static_cast<unsigned char>(message[i + 1]) & 0xC0) == 0x80) {
      out += message[++i];
    }
    ++chars;
  }
  return out;
}

std::string panic_line(const PanicInfo& info, std::string_view thread) {
  const std::string message =
      info.has_text ? redact_panic_message(info.message) : std::string("unknown panic");
  const std::string location =
      info.file ? std::string(info.file) + ":" + std::to_string(info.line) : "unknown";
  return "[crash] panic on thread " + std::string(thread) + ": " + message + " at " + location;
}

namespace {
constexpr std::string_view kRunningMarker = "running";
}  // namespace

void clear_running_marker(const fs::path& config_folder) {
  std::error_code ec;
  fs::remove(config_folder / kRunningMarker, ec);
}

void report_previous_run(const AppFolders& folders, const std::optional<fs::path>& profile) {
  static std::once_flag hook_once;
  // Once per process: a second installation would save our own hooks as the replaced ones, and
  // each would then call itself without end.
  std::call_once(hook_once, [] {
    g_previous_panic = set_panic_hook(log_panic);
    g_previous_terminate = std::set_terminate(log_uncaught_exception);
  });
  auto dir = folders.config_dir();
  // The hooks are in place by now, so fatal errors are handled even without a configuration
  // folder.
  if (!dir) return;
  const fs::path marker = *dir / kRunningMarker;
  std::error_code ec;
  if (fs::is_regular_file(marker, ec)) {
    auto text = read_regular_file(marker, 4096);
    if (text && text::is_valid_utf8(*text)) {
      // Trimming lets "2.12.2\n" match the version "2.12.2".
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
  if (profile) {
    update::report_new_crash_reports(*dir, *profile,
                                     [](std::string_view line) { append_log_line(line); });
  }
  fs::create_directories(*dir, ec);
  (void)write_file_atomically(marker, build::kAppVersion);
}

}  // namespace tv::app
