// The program's two desktop entry files: the start at sign-in (an XDG
// autostart entry "Talvoruna" in the autostart folder of the user's
// configuration folder, starting the running executable with no arguments)
// and the program's application entry in the user's applications folder.
// That one entry, named by the program's identifier, is both the launcher
// the desktop shows (with the icon, and StartupWMClass matching the
// windows' class, so a running program is tied to it) and the handler of
// the program's links (MimeType=x-scheme-handler/talvoruna;).
// The executable's path goes into Exec= quoted by the Desktop Entry rules,
// so spaces, quotes and "%" in it reach the program unchanged.
//
// A development build (one run from a build tree) is never started at sign-in,
// and its link handler has its own hidden entry, file and name, so it never
// replaces an installed program's and is never shown as a second launcher.
//
// Threads: any; two applies at once end with the state of the later one.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_folders.h"
#include "runtime/result.h"

namespace tv::app {

inline constexpr std::string_view kAutostartFileName = "talvoruna.desktop";
inline constexpr std::string_view kLinkHandlerFileName = "com.talvoruna.desktop.desktop";
inline constexpr std::string_view kDevLinkHandlerFileName = "talvoruna-dev.desktop";
// The entries earlier installs wrote in its place (a visible launcher and a
// hidden link handler); writing the entry removes them beside it.
inline constexpr std::string_view kReplacedEntryFileNames[] = {"talvoruna-launcher.desktop",
                                                               "talvoruna.desktop"};
// The icon's name in the desktop's icon theme.
inline constexpr std::string_view kIconName = "talvoruna";

// The Exec= value for the program at `path` followed by `field_code` (""
// or "%u"): the path as one quoted argument, with the quoting and the
// value escapes of the Desktop Entry rules. Refused for a path holding a
// control character (no Exec= line can carry it).
Result<std::string> desktop_exec_value(std::string_view path, std::string_view field_code = "");

// The files' texts for the program at `path`.
Result<std::string> autostart_entry(std::string_view path);
Result<std::string> link_handler_entry(std::string_view path, bool dev_build);

// Where the files go: the autostart folder of the roaming (configuration)
// folder, the applications folder of the local (data) folder.
std::optional<std::filesystem::path> autostart_file(const AppFolders& folders);
std::optional<std::filesystem::path> link_handler_file(const AppFolders& folders, bool dev_build);

// Brings the start at sign-in in line with `on`: writes (or rewrites with
// the current path) or removes the autostart entry. Writing is skipped for
// a development build; removing is not. Every failure is silent.
// `executable` gives the running executable's path (empty: unknown).
void apply_launch_at_login(const AppFolders& folders, bool on,
                           const std::function<std::string()>& executable);
void apply_launch_at_login(const AppFolders& folders, bool on);

// Writes the application entry for the program at `path` (the development
// build's own file for a build-tree path) and, for an installed program,
// removes the replaced entries beside it. Returns the file.
Result<std::filesystem::path> install_link_handler(const AppFolders& folders,
                                                   std::string_view path);

}  // namespace tv::app
