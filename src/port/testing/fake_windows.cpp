// The fake host's windows and monitors, kept in memory.
#include "port/testing/fake_window_host.h"

#include <cmath>

namespace tv::port::testing {

// The order of the list matters: the first monitor is the primary one and gives new windows their
// scale. Windows that exist already keep the scale they have until set_position looks it up again.
void FakeWindowHost::set_monitors(std::vector<MonitorInfo> monitors) {
  monitors_ = std::move(monitors);
}

// The pointer leads into windows_, so it must not be kept past the closing or destruction of that
// window.
FakeHostWindow* FakeWindowHost::window(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

void FakeWindowHost::simulate(const WindowEvent& e) {
  FakeHostWindow* w = window(e.label);
  if (!w) return;
  // The event's fields are copied only for the kind they belong to. CloseRequested changes nothing
  // here and is just passed on, so the window stays until something closes it.
  if (e.kind == WindowEventKind::Moved) w->position = e.position;
  if (e.kind == WindowEventKind::Resized) {
    // Events carry physical pixels while the fake stores logical ones. At scale 2 an event of
    // 1600x1200 is stored as 800x600, and outer_size multiplies it back to 1600x1200.
    w->size = {e.size.width / w->scale, e.size.height / w->scale};
  }
  if (e.kind == WindowEventKind::Focused) w->focused = true;
  if (e.kind == WindowEventKind::Blurred) w->focused = false;
  // Copies, because a callback may close this window or add a listener, which would destroy or
  // grow the very list being walked. A listener added during an event first hears the next one.
  auto handler = w->on_event;
  auto listeners = w->listeners;
  // Erased before the calls, so a callback that asks has_window for this label already gets false.
  // `w` must not be used from here on.
  if (e.kind == WindowEventKind::Destroyed) windows_.erase(e.label);
  if (handler) handler(e);
  for (auto& l : listeners) l(e);
}

// Each call sets all four switches, so passing false four times restores normal answers. The first
// three turn their queries into errors. `monitors` empties current_monitor only, which also stops
// set_position from updating the scale; primary_monitor and monitors still answer.
void FakeWindowHost::fail_frame_queries(bool positions, bool sizes, bool scales, bool monitors) {
  fail_positions_ = positions;
  fail_sizes_ = sizes;
  fail_scales_ = scales;
  fail_monitors_ = monitors;
}

Status FakeWindowHost::create_window(const WindowSpec& spec) {
  if (windows_.count(spec.label)) return err("a window " + spec.label + " exists already");
  FakeHostWindow w;
  w.spec = spec;
  w.title = spec.title;
  w.visible = spec.visible;
  w.focused = spec.visible && spec.focus && spec.focusable;
  w.focusable = spec.focusable;
  w.always_on_top = spec.always_on_top;
  w.skip_taskbar = spec.skip_taskbar;
  w.size = spec.size;
  // The spec holds no position, so the primary monitor's scale stands in until set_position finds
  // the monitor the window is really on.
  w.scale = monitors_.empty() ? 1.0 : monitors_.front().scale_factor;
  windows_[spec.label] = std::move(w);
  return {};
}

bool FakeWindowHost::has_window(const std::string& label) const { return windows_.count(label); }

std::vector<std::string> FakeWindowHost::window_labels() const {
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

// Declares `it` and `w` in the calling method and returns from that method when the label is
// unknown. It therefore fits only methods whose result can be made from err(); is_visible and
// is_focused return bool and do their own lookup.
#define TV_FAKE_WINDOW(label)                                   \
  auto it = windows_.find(label);                               \
  if (it == windows_.end()) return err("no window " + (label)); \
  auto& w = it->second;

Status FakeWindowHost::show(const std::string& label) {
  TV_FAKE_WINDOW(label);
  w.visible = true;
  return {};
}

Status FakeWindowHost::hide(const std::string& label) {
  TV_FAKE_WINDOW(label);
  w.visible = false;
  w.focused = false;
  return {};
}

Status FakeWindowHost::set_focus(const std::string& label) {
  TV_FAKE_WINDOW(label);
  // Clears the target's flag as well, so after this call the target has the focus if it is
  // focusable, and otherwise no window has it.
  for (auto& [l, other] : windows_) other.focused = false;
  w.focused = w.focusable;
  return {};
}

Status FakeWindowHost::close(const std::string& label) {
  TV_FAKE_WINDOW(label);
  // The same order as for a simulated Destroyed event: copy, erase, then call. The erase destroys
  // the stored callbacks, so without the copies nobody could be told.
  auto handler = w.on_event;
  auto listeners = w.listeners;
  windows_.erase(it);
  const WindowEvent e{WindowEventKind::Destroyed, label, {}, {}};
  if (handler) handler(e);
  for (auto& l : listeners) l(e);
  return {};
}

Status FakeWindowHost::set_title(const std::string& label, const std::string& title) {
  TV_FAKE_WINDOW(label);
  w.title = title;
  return {};
}

Result<std::string> FakeWindowHost::title(const std::string& label) const {
  TV_FAKE_WINDOW(label);
  return w.title;
}

Status FakeWindowHost::set_size(const std::string& label, LogicalSize size) {
  TV_FAKE_WINDOW(label);
  w.size = size;
  return {};
}

Status FakeWindowHost::set_position(const std::string& label, PhysicalPosition position) {
  TV_FAKE_WINDOW(label);
  w.position = position;
  // Must follow the new position, since current_monitor searches by it. Off every monitor the old
  // scale stays. The logical size is kept, so an 800x600 window moved from scale 1 to scale 2
  // grows to 1600x1200 in outer_size.
  if (auto m = current_monitor(label)) w.scale = m->scale_factor;
  return {};
}

Status FakeWindowHost::set_logical_position(const std::string& label, LogicalPosition position) {
  TV_FAKE_WINDOW(label);
  // Converts with the scale the window has before the move, which set_position may then replace.
  // At scale 1.5, (100, 33) becomes (150, 50): 49.5 is rounded away from zero.
  return set_position(label, {static_cast<int>(std::lround(position.x * w.scale)),
                              static_cast<int>(std::lround(position.y * w.scale))});
}

Status FakeWindowHost::raise(const std::string& label) {
  TV_FAKE_WINDOW(label);
  ++w.raises;
  return {};
}

Result<PhysicalPosition> FakeWindowHost::outer_position(const std::string& label) const {
  TV_FAKE_WINDOW(label);
  // Tested after the label, so an unknown window is still reported as such while failures are
  // switched on.
  if (fail_positions_) return err("no position");
  return w.position;
}

Result<PhysicalSize> FakeWindowHost::outer_size(const std::string& label) const {
  TV_FAKE_WINDOW(label);
  if (fail_sizes_) return err("no size");
  return PhysicalSize{static_cast<int>(std::lround(w.size.width * w.scale)),
                      static_cast<int>(std::lround(w.size.height * w.scale))};
}

Result<double> FakeWindowHost::scale_factor(const std::string& label) const {
  TV_FAKE_WINDOW(label);
  if (fail_scales_) return err("no scale");
  return w.scale;
}

bool FakeWindowHost::is_visible(const std::string& label) const {
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.visible;
}

bool FakeWindowHost::is_focused(const std::string& label) const {
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.focused;
}

Status FakeWindowHost::set_always_on_top(const std::string& label, bool on) {
  TV_FAKE_WINDOW(label);
  w.always_on_top = on;
  return {};
}

Status FakeWindowHost::set_focusable(const std::string& label, bool on) {
  TV_FAKE_WINDOW(label);
  w.focusable = on;
  // Allowing focus again does not give it back; that takes a set_focus call.
  if (!on) w.focused = false;
  return {};
}

Status FakeWindowHost::set_skip_taskbar(const std::string& label, bool on) {
  TV_FAKE_WINDOW(label);
  w.skip_taskbar = on;
  return {};
}

Status FakeWindowHost::start_dragging(const std::string& label) {
  TV_FAKE_WINDOW(label);
  ++w.drag_starts;
  return {};
}

void FakeWindowHost::set_window_event_handler(const std::string& label,
                                              std::function<void(const WindowEvent&)> handler) {
  // An unknown label is ignored without an error, so the window has to be created first. An empty
  // handler is fine, as it is tested before each call.
  if (FakeHostWindow* w = window(label)) w->on_event = std::move(handler);
}

void FakeWindowHost::add_window_event_listener(const std::string& label,
                                               std::function<void(const WindowEvent&)> listener) {
  // Listeners are called without a test for emptiness, so each must hold a function.
  if (FakeHostWindow* w = window(label)) w->listeners.push_back(std::move(listener));
}

std::optional<MonitorInfo> FakeWindowHost::current_monitor(const std::string& label) const {
  auto it = windows_.find(label);
  if (it == windows_.end() || fail_monitors_) return std::nullopt;
  const PhysicalPosition p = it->second.position;
  for (const auto& m : monitors_) {
    // Only the window's top-left corner counts, and the right and bottom edges are exclusive. With
    // two monitors 1920 wide at x 0 and 1920, a window at x 1920 is on the second only, and one at
    // x -1 is on neither.
    if (p.x >= m.position.x && p.x < m.position.x + m.size.width && p.y >= m.position.y &&
        p.y < m.position.y + m.size.height) {
      return m;
    }
  }
  return std::nullopt;
}

std::optional<MonitorInfo> FakeWindowHost::primary_monitor() const {
  if (monitors_.empty()) return std::nullopt;
  return monitors_.front();
}

std::vector<MonitorInfo> FakeWindowHost::monitors() const { return monitors_; }

}  // namespace tv::port::testing
