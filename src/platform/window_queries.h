// The system's look at desktop windows: its own windows found by title, the
// window in front and what it belongs to, the file manager, and the
// answer-keys switch. Every function here is best-effort: a failed system
// query gives nothing, an empty list, false or the cursor fallback, and none
// of them shows anything to the user.
//
// Any thread may call these (they make a few round trips to the display
// server). Window texts are cut the way the fixed buffers of the original
// queries cut them, so log lines and comparisons keep their lengths.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "port/ports.h"
#include "port/window_system.h"
#include "runtime/result.h"

namespace tv {

// Buffer sizes, in UTF-16 units, of the window texts read.
inline constexpr std::size_t kMonitorClassUnits = 64;
inline constexpr std::size_t kClassUnits = 128;
inline constexpr std::size_t kShortTitleUnits = 128;
inline constexpr std::size_t kTitleUnits = 512;
inline constexpr std::size_t kImagePathUnits = 512;

// `text` as a zero-terminated buffer of `units` UTF-16 units holds it: cut to
// at most units - 1 units; a character split by the cut and every invalid
// UTF-8 sequence become U+FFFD.
std::string cut_to_utf16_units(std::string_view text, std::size_t units);
// The UTF-16 length of UTF-8 text (invalid sequences count one unit each).
std::size_t utf16_length(std::string_view text);

// The last path component without its final extension; a component with no
// dot, one that begins with its only dot, and ".." are kept whole.
std::string file_stem(const std::string& path);

// The first window, top of the stack first, that carries exactly `title`,
// when it belongs to this process; nothing otherwise (also when a window of
// another process with that title lies above one of ours).
std::optional<port::WindowId> find_own_window_by_title(port::Ports& ports,
                                                       const std::string& title);

// The native half of bringing one of our windows to the front: raises and
// activates it through the window manager, then runs `take_focus` (the
// framework's take-focus and focus-the-page requests), then logs whether the
// window is now in front.
void bring_native_window_to_front(port::Ports& ports, port::WindowId window,
                                  const std::function<void()>& take_focus);

// Hides our window titled `title` from screen capture; logs the failure line
// when the system cannot (X11 never can).
void set_capture_excluded(port::Ports& ports, const std::string& title, bool on);

struct PointF {
  double x = 0, y = 0;
};

// The centre of the monitor of the application in front, or the cursor when
// the desktop, one of our own windows or nothing is in front.
std::optional<PointF> foreground_window_monitor(port::Ports& ports);
// The file stem of the front window's process image ("chromium", "firefox").
std::optional<std::string> foreground_process_name(port::Ports& ports);
// At most one (application name, title) pair for the front window.
std::vector<std::pair<std::string, std::string>> read_foreground_title(port::Ports& ports);
// "nothing", or the front window's class name with " (ours)" when it is ours.
std::string describe_foreground_window(port::Ports& ports);
// True within 2 s of the tray popover's showing while a panel (taskbar,
// tray) or nothing is in front.
bool is_tray_overflow_foreground(port::Ports& ports, std::chrono::nanoseconds since_shown);
// The front window's title is exactly "Talvoruna Menu".
bool is_menu_foreground(port::Ports& ports);
// The front window's title (read as the focus listener reads it) is `title`.
bool foreground_title_is(port::Ports& ports, const std::string& title);

// Opens the folder in the desktop's file manager; the error is the system's
// text for a failed start. Never waits for the file manager.
Status open_folder(port::Ports& ports, const std::string& path);
// Shows the file selected in the file manager, or opens its folder where no
// file manager answers on the session bus.
Status reveal_in_explorer(port::Ports& ports, const std::string& path);
// "file://" and the absolute path with every byte outside the unreserved
// set and "/" percent-encoded.
std::string file_uri(const std::string& path);

// The call's answer-shortcut switch. Any thread.
class AnswerKeys {
 public:
  // Turns the shortcut on or off. `start_key_listener` makes sure the
  // dictation key hook runs (it starts once and does nothing later); it is
  // called first, whatever `on` is.
  void set(bool on, const std::function<void()>& start_key_listener);
  // Read by the dictation key hook.
  bool on() const { return on_.load(); }

 private:
  std::atomic<bool> on_{false};
};

}  // namespace tv
