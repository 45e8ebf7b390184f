/*
 * Answers questions about the window in front, finds and raises this process's own windows, and
 * hands paths to the file manager. The window queries take the window system from `ports`, which
 * may be absent, and pass what they read through the same two helpers: one cuts texts to a fixed
 * number of UTF-16 units, the other compares the window's process with ours. Answers build on each
 * other: the title pair needs the process name first, and capture exclusion needs the own-window
 * lookup. Paths for the file manager go through `file_uri` before they reach the launcher.
 */
#include "platform/window_queries.h"

#include <unistd.h>

#include <filesystem>

#include "platform/app_log.h"
#include "port/process_launcher.h"
#include "runtime/text.h"

namespace tv {

namespace {

constexpr const char* kMenuTitle = "Talvoruna Menu";
// What a desktop without a process launcher answers.
constexpr const char* kNoLauncher = "no process launcher";

// A missing text and an empty one become the same empty string, so callers need a single check.
std::string window_text_or_empty(std::optional<std::string> t, std::size_t units) {
  return t ? cut_to_utf16_units(*t, units) : std::string();
}

// A window whose process cannot be learnt counts as not ours.
bool is_ours(port::WindowSystem& ws, port::WindowId w) {
  auto pid = ws.window_process(w);
  return pid && *pid == ::getpid();
}

}  // namespace

std::size_t utf16_length(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto d = text::decode_at(text, i);
    // Code points from U+10000 up take a surrogate pair, so two units. An invalid sequence counts
    // one, the same as the U+FFFD that `cut_to_utf16_units` puts in its place.
    n += d.valid && d.code_point >= 0x10000 ? 2 : 1;
    i += d.length;
  }
  return n;
}

std::string cut_to_utf16_units(std::string_view text, std::size_t units) {
  std::string out;
  // `units` is unsigned, so without this return `units - 1` would wrap round to a huge limit.
  if (units == 0) return out;
  // One unit is kept back for the terminator. With 4 units, "abcd" is cut to "abc".
  const std::size_t max = units - 1;
  std::size_t used = 0;
  for (std::size_t i = 0; i < text.size() && used < max;) {
    const auto d = text::decode_at(text, i);
    if (!d.valid) {
      out += text::kReplacementUtf8;
      used += 1;
    } else if (d.code_point >= 0x10000 && used + 2 > max) {
      // Only the high surrogate fits: alone it is invalid UTF-16.
      out += text::kReplacementUtf8;
      // This fills the last free unit and so ends the loop. For "ab" and U+1F600 in 4 units, `max`
      // is 3 and `used` is 2; the pair would need 4, so U+FFFD goes in and `used` becomes 3.
      used += 1;
    } else {
      out.append(text.substr(i, d.length));
      used += d.code_point >= 0x10000 ? 2 : 1;
    }
    i += d.length;
  }
  return out;
}

std::string file_stem(const std::string& path) {
  return std::filesystem::path(path).stem().string();
}

std::optional<port::WindowId> find_own_window_by_title(port::Ports& ports,
                                                       const std::string& title) {
  auto ws = ports.window_system();
  if (!ws) return std::nullopt;
  auto w = ws->find_window_by_title(title);
  // Only the window the system returned is checked. There is no search further down the stack when
  // it belongs to another process.
  if (!w || !is_ours(*ws, *w)) return std::nullopt;
  return w;
}

void bring_native_window_to_front(port::Ports& ports, port::WindowId window,
                                  const std::function<void()>& take_focus) {
  auto ws = ports.window_system();
  if (ws) ws->bring_to_front(window);
  // Runs even without a window system, and before the foreground is read, so the logged result
  // covers both the raise and the focus request.
  if (take_focus) take_focus();
  auto front = ws ? ws->foreground_window() : std::nullopt;
  if (front && *front == window) {
    append_log_line("[agent] text box has the keyboard");
  } else {
    append_log_line(
        "[agent] text box could not take the keyboard (another window stayed in front)");
  }
}

void set_capture_excluded(port::Ports& ports, const std::string& title, bool on) {
  auto w = find_own_window_by_title(ports, title);
  // No window of ours with this title means nothing to exclude, so nothing is logged either.
  if (!w) return;
  auto ws = ports.window_system();
  if (!ws || !ws->set_capture_excluded(*w, on))
    append_log_line("[capture] '" + title + "' could not be hidden from capture");
}

std::optional<PointF> foreground_window_monitor(port::Ports& ports) {
  auto ws = ports.window_system();
  if (!ws) return std::nullopt;
  if (auto f = ws->foreground_window()) {
    // The desktop is told by class name or by role, and is passed over because it can span several
    // monitors and says nothing about where the user works.
    std::string cls = window_text_or_empty(ws->window_class(*f), kMonitorClassUnits);
    bool desktop =
        cls == "Progman" || cls == "WorkerW" || ws->window_role(*f) == port::WindowRole::Desktop;
    if (!desktop && !is_ours(*ws, *f)) {
      if (auto r = ws->window_rect(*f)) {
        // The monitor the window overlaps most; none when it is off-screen.
        const port::Monitor* best = nullptr;
        long long best_area = 0;
        // `best` points into this list, so the list has to outlive the loop.
        auto monitors = ws->monitors();
        for (const auto& m : monitors) {
          long long w = std::min(r->right, m.rect.right) - std::max(r->left, m.rect.left);
          long long h = std::min(r->bottom, m.rect.bottom) - std::max(r->top, m.rect.top);
          // Both sides must be positive before they are multiplied: two negative ones would give a
          // positive area for a monitor the window does not touch. The strict comparison keeps the
          // first monitor listed when two areas are equal.
          if (w > 0 && h > 0 && w * h > best_area) best = &m, best_area = w * h;
        }
        if (best) {
          // Left and right are added and halved as doubles, which keeps the half pixel: a monitor
          // from 0 to 801 has its centre at 400.5, not 400.
          std::int32_t sx = best->rect.left + best->rect.right;
          std::int32_t sy = best->rect.top + best->rect.bottom;
          return PointF{static_cast<double>(sx) * 0.5, static_cast<double>(sy) * 0.5};
        }
      }
    }
  }
  // Reached when nothing, the desktop or one of our windows is in front, and also when the
  // window's rectangle is unknown or touches no monitor.
  auto cursor = ws->cursor_position();
  if (!cursor) return std::nullopt;
  return PointF{static_cast<double>(cursor->x), static_cast<double>(cursor->y)};
}

std::optional<std::string> foreground_process_name(port::Ports& ports) {
  auto ws = ports.window_system();
  if (!ws) return std::nullopt;
  auto f = ws->foreground_window();
  if (!f) return std::nullopt;
  auto pid = ws->window_process(*f);
  if (!pid) return std::nullopt;
  auto path = port::process_image_path(*pid);
  // A path that does not fit the buffer (with its terminator) fails the query.
  if (!path || utf16_length(*path) + 1 > kImagePathUnits) return std::nullopt;
  // The length was checked above, so nothing is cut off here; the call only turns invalid
  // sequences into U+FFFD.
  std::string stem = file_stem(cut_to_utf16_units(*path, kImagePathUnits));
  if (stem.empty()) return std::nullopt;
  return stem;
}

std::vector<std::pair<std::string, std::string>> read_foreground_title(port::Ports& ports) {
  auto name = foreground_process_name(ports);
  // The process name is required: a window whose program cannot be named gives no pair, whatever
  // its title.
  if (!name) return {};
  auto ws = ports.window_system();
  auto f = ws ? ws->foreground_window() : std::nullopt;
  if (!f) return {};
  std::string title = window_text_or_empty(ws->window_title(*f), kTitleUnits);
  if (title.empty()) return {};
  return {{*name, title}};
}

std::string describe_foreground_window(port::Ports& ports) {
  auto ws = ports.window_system();
  auto f = ws ? ws->foreground_window() : std::nullopt;
  if (!f) return "nothing";
  std::string cls = window_text_or_empty(ws->window_class(*f), kClassUnits);
  if (is_ours(*ws, *f)) cls += " (ours)";
  return cls;
}

bool is_tray_overflow_foreground(port::Ports& ports, std::chrono::nanoseconds since_shown) {
  // Exactly two seconds still passes. Later than that the answer is false without asking the
  // window system.
  if (since_shown > std::chrono::seconds(2)) return false;
  auto ws = ports.window_system();
  auto f = ws ? ws->foreground_window() : std::nullopt;
  // Having no window in front counts as the tray, and so does having no window system.
  if (!f) return true;
  if (ws->window_role(*f) == port::WindowRole::Panel) return true;
  std::string cls = window_text_or_empty(ws->window_class(*f), kClassUnits);
  return cls == "Shell_TrayWnd" || cls == "Shell_SecondaryTrayWnd" ||
         cls == "NotifyIconOverflowWindow" || cls == "TopLevelWindowForOverflowXamlIsland";
}

bool foreground_title_is(port::Ports& ports, const std::string& title) {
  auto ws = ports.window_system();
  auto f = ws ? ws->foreground_window() : std::nullopt;
  if (!f) return false;
  // The title read is at most 127 units long, so a longer `title` can never match. A window
  // without a title matches an empty one.
  return window_text_or_empty(ws->window_title(*f), kShortTitleUnits) == title;
}

bool is_menu_foreground(port::Ports& ports) { return foreground_title_is(ports, kMenuTitle); }

std::string file_uri(const std::string& path) {
  std::error_code ec;
  std::string abs = std::filesystem::absolute(path, ec).string();
  // When the absolute path cannot be worked out, the path is encoded as it was given.
  if (ec) abs = path;
  return "file://" + text::percent_encode(abs, "/");
}

Status open_folder(port::Ports& ports, const std::string& path) {
  // A URI, so that no path can be read as an option of the opener.
  auto launcher = ports.process_launcher();
  if (!launcher) return err(kNoLauncher);
  return launcher->start_detached({"xdg-open", file_uri(path)});
}

Status reveal_in_explorer(port::Ports& ports, const std::string& path) {
  auto launcher = ports.process_launcher();
  if (!launcher) return err(kNoLauncher);
  // True means the file manager took the request, so the opener is not started as well.
  if (launcher->show_item_in_file_manager(file_uri(path))) return {};
  // Never throws: an empty or unresolvable path still reaches the opener,
  // whose failure is the caller's answer.
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) abs = path;
  return launcher->start_detached({"xdg-open", file_uri(abs.parent_path().string())});
}

void AnswerKeys::set(bool on, const std::function<void()>& start_key_listener) {
  if (start_key_listener) start_key_listener();
  // Stored after the listener has been asked to start and before the log line, so the line reports
  // a switch that is already in effect.
  on_.store(on);
  append_log_line(std::string("[interview] answer keys (Win+Enter) ") + (on ? "on" : "off"));
}

}  // namespace tv
