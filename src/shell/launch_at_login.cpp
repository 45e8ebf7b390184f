/*
 * Builds the texts of the desktop entries, works out where they belong, and writes or removes
 * them. Both texts get their Exec= value from desktop_exec_value, so a path it refuses stops a
 * write before any folder or file is touched. The autostart side gives up quietly on failure,
 * while install_link_handler returns the error to its caller.
 */
#include "shell/launch_at_login.h"

#include "build_config.h"
#include "platform/system_facts.h"
#include "runtime/assign_or_return.h"
#include "runtime/atomic_file.h"
#include "runtime/text.h"
#include "shell/exit_hook.h"

namespace tv::app {

namespace fs = std::filesystem;

// Escapes in two passes, because a reader undoes the value's escapes first and the argument's
// quoting second. For /opt/a$b the first pass gives "/opt/a\$b" and the second "/opt/a\\$b"; a
// backslash in the path ends up as four, and 50% becomes 50%%.
Result<std::string> desktop_exec_value(std::string_view path, std::string_view field_code) {
  const std::string text = text::lossy_utf8(path);
  // Inside the double quotes of one argument, the four characters the
  // rules name take a backslash; "%" is doubled so it is no field code.
  std::string arg = "\"";
  for (char c : text) {
    // Where char is signed, the bytes of non-ASCII UTF-8 text are negative and would pass for
    // control characters without this cast.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return err("the program's path holds a control character");
    if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
    if (c == '%') arg += '%';
    arg += c;
  }
  arg += '"';
  // Then the value itself: its only escape a line can need here is "\\".
  std::string value;
  for (char c : arg) {
    if (c == '\\') value += '\\';
    value += c;
  }
  // Added after the closing quote and after both passes, so the "%" of "%u" stays single and still
  // works as a field code.
  if (!field_code.empty()) {
    value += ' ';
    value += field_code;
  }
  return value;
}

Result<std::string> autostart_entry(std::string_view path) {
  TV_ASSIGN_OR_RETURN(auto exec, desktop_exec_value(path));
  return "[Desktop Entry]\nType=Application\nName=" + std::string(build::kProductName) +
         "\nExec=" + exec + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

Result<std::string> link_handler_entry(std::string_view path, bool dev_build) {
  TV_ASSIGN_OR_RETURN(auto exec, desktop_exec_value(path, "%u"));
  const std::string name(build::kProductName);
  if (dev_build) {
    return "[Desktop Entry]\nType=Application\nName=" + name +
           " (development build)\nExec=" + exec +
           "\nMimeType=x-scheme-handler/talvoruna;\nNoDisplay=true\nTerminal=false\n";
  }
  return "[Desktop Entry]\nType=Application\nName=" + name +
         "\nGenericName=Voice Typing\n"
         "Comment=Speak anywhere and have the words typed; transcribe calls live\n"
         "Exec=" +
         exec + "\nIcon=" + std::string(kIconName) +
         "\nTerminal=false\n"
         "Categories=Utility;Accessibility;\n"
         "Keywords=dictation;speech;voice;transcription;meeting;call;\n"
         "MimeType=x-scheme-handler/talvoruna;\n"
         "StartupWMClass=talvoruna\n";
}

std::optional<fs::path> autostart_file(const AppFolders& folders) {
  const auto& roaming = folders.roaming();
  // A relative folder would make the entry's place depend on the current directory, so it counts
  // as unknown.
  if (!roaming || !roaming->is_absolute()) return std::nullopt;
  return *roaming / "autostart" / kAutostartFileName;
}

std::optional<fs::path> link_handler_file(const AppFolders& folders, bool dev_build) {
  const auto& local = folders.local();
  if (!local || !local->is_absolute()) return std::nullopt;
  return *local / "applications" / (dev_build ? kDevLinkHandlerFileName : kLinkHandlerFileName);
}

void apply_launch_at_login(const AppFolders& folders, bool on,
                           const std::function<std::string()>& executable) {
  const std::string path = executable ? executable() : std::string();
  if (path.empty()) return;
  if (on && is_dev_build(path)) return;
  auto file = autostart_file(folders);
  if (!file) return;
  std::error_code ec;
  if (!on) {
    // An entry that is already gone is no error for remove, so turning the setting off twice is
    // harmless.
    fs::remove(*file, ec);
    return;
  }
  auto text = autostart_entry(path);
  if (!text) return;
  fs::create_directories(file->parent_path(), ec);
  (void)write_file_atomically(*file, *text);
}

void apply_launch_at_login(const AppFolders& folders, bool on) {
  // running_executable_path drops a " (deleted)" ending, so an entry written after an update
  // replaced the file still names the installed path.
  apply_launch_at_login(folders, on, running_executable_path);
}

Result<fs::path> install_link_handler(const AppFolders& folders, std::string_view path) {
  const bool dev = is_dev_build(std::string(path));
  auto file = link_handler_file(folders, dev);
  if (!file) return err("Could not determine the applications folder");
  TV_ASSIGN_OR_RETURN(auto text, link_handler_entry(path, dev));
  std::error_code ec;
  // The result in ec is not read: without the folder the write below fails, and that error reaches
  // the caller.
  fs::create_directories(file->parent_path(), ec);
  TV_TRY(write_file_atomically(*file, text));
  // Only once the new entry is in place, so the links keep a handler.
  if (!dev) {
    // One of these names is also the autostart entry's, but removal stays within the applications
    // folder, so the start at sign-in is kept.
    for (auto old : kReplacedEntryFileNames) fs::remove(file->parent_path() / old, ec);
  }
  return *file;
}

}  // namespace tv::app
