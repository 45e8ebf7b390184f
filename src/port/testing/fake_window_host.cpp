/*
 * Plays a desktop in memory: windows sit in a map keyed by label, and window calls read or change
 * that map instead of a real screen. The code under test registers callbacks and asks for windows,
 * dialogs, shortcuts and a tray icon; simulate(), invoke_from_page(), answer_dialog() and similar
 * controls then play the system, the page and the user by running those callbacks on the calling
 * thread. Messages to pages go to a recorder with its own lock, while the other state has none.
 * For its lifetime the host also replaces the main-thread poster.
 */
#include "port/testing/fake_window_host.h"

#include <cmath>

namespace tv::port::testing {

// Keeps page traffic for events() and channel_messages() to read back. One mutex covers both
// lists, so clear_events() empties them in a single step.
class FakeWindowHost::Sink final : public PageEvents {
 public:
  void emit_all(const std::string& event, const std::string& payload) override {
    std::lock_guard l(mu);
    events.push_back({std::nullopt, event, payload});
  }
  void emit_to(const std::string& label, const std::string& event,
               const std::string& payload) override {
    std::lock_guard l(mu);
    events.push_back({label, event, payload});
  }
  void channel_send(const std::string& label, std::uint64_t id,
                    const std::string& message) override {
    std::lock_guard l(mu);
    channels.push_back({label, id, message});
  }
  mutable std::mutex mu;
  std::vector<RecordedEvent> events;
  std::vector<RecordedChannelMessage> channels;
};

FakeWindowHost::FakeWindowHost()
    : monitors_{{"fake-0", {0, 0}, {1920, 1080}, 1.0}},
      sink_(std::make_shared<Sink>()),
      previous_poster_(main_thread_poster()) {
  // The old poster was saved in the initialiser list, before this line replaces it. The destructor
  // puts it back, so hosts whose lifetimes overlap must be destroyed in reverse order of creation.
  set_main_thread_poster(std::make_shared<InlinePoster>());
}

FakeWindowHost::~FakeWindowHost() { set_main_thread_poster(previous_poster_); }

std::shared_ptr<PageEvents> FakeWindowHost::page_events() { return sink_; }

void FakeWindowHost::set_monitors(std::vector<MonitorInfo> monitors) {
  monitors_ = std::move(monitors);
}

// The pointer stays valid while other windows come and go, since map entries don't move, but not
// once this window is closed or destroyed. Null for an unknown label.
FakeWindow* FakeWindowHost::window(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

void FakeWindowHost::simulate(const WindowEvent& e) {
  FakeWindow* w = window(e.label);
  if (!w) return;
  if (e.kind == WindowEventKind::Moved) w->position = e.position;
  if (e.kind == WindowEventKind::Resized) {
    // The event carries physical pixels while the window stores logical ones: at scale 1.5 a width
    // of 1200 is kept as 800. outer_size() converts back.
    w->size = {e.size.width / w->scale, e.size.height / w->scale};
  }
  if (e.kind == WindowEventKind::Focused) w->focused = true;
  if (e.kind == WindowEventKind::Blurred) w->focused = false;
  // Copied because the erase below destroys the window and the handler stored in it. The handler
  // runs last, so it sees the updated state, and after Destroyed it finds no window under this
  // label.
  auto handler = w->on_event;
  if (e.kind == WindowEventKind::Destroyed) windows_.erase(e.label);
  if (handler) handler(e);
}

Result<std::string> FakeWindowHost::invoke_from_page(const std::string& label,
                                                     const std::string& command,
                                                     const std::string& args_json) {
  if (!invoke_) return err("no invoke handler");
  std::optional<Result<std::string>> answer;
  invoke_({command, args_json, label}, [&answer](Result<std::string> r) {
    if (!answer) answer = std::move(r);
  });
  // Reached when the handler returned without answering; commands that finish later can't be
  // tested through this call.
  if (!answer) return err("the command did not answer at once");
  return std::move(*answer);
}

void FakeWindowHost::emit_from_page(const std::string& label, const std::string& event,
                                    const std::string& payload_json,
                                    std::optional<std::string> target) {
  PageEmitted e{event, payload_json, label, target};
  if (on_emit_) on_emit_(e);
  if (target) {
    sink_->emit_to(*target, event, payload_json);
  } else {
    sink_->emit_all(event, payload_json);
  }
}

void FakeWindowHost::click_tray(const TrayClick& click) {
  if (on_tray_) on_tray_(click);
}

void FakeWindowHost::answer_dialog(std::optional<std::filesystem::path> path) {
  // The pending request is cleared before the callback runs, so the callback can open another
  // dialog without having that one wiped. The explicit nullptr is needed because a moved-from
  // std::function is left in an unspecified state.
  auto done = std::move(dialog_done_);
  dialog_done_ = nullptr;
  dialog_spec_.reset();
  if (done) done(std::move(path));
}

bool FakeWindowHost::press_shortcut(const std::string& accelerator) {
  auto it = shortcuts_.find(accelerator);
  if (it == shortcuts_.end()) return false;
  it->second();
  return true;
}

std::vector<RecordedEvent> FakeWindowHost::events() const {
  std::lock_guard l(sink_->mu);
  return sink_->events;
}

std::vector<RecordedChannelMessage> FakeWindowHost::channel_messages() const {
  std::lock_guard l(sink_->mu);
  return sink_->channels;
}

void FakeWindowHost::clear_events() {
  std::lock_guard l(sink_->mu);
  sink_->events.clear();
  sink_->channels.clear();
}

Status FakeWindowHost::create_window(const WindowSpec& spec) {
  if (windows_.count(spec.label)) return err("a window " + spec.label + " exists already");
  FakeWindow w;
  w.spec = spec;
  w.title = spec.title;
  w.visible = spec.visible;
  // All three must hold: a window created hidden doesn't have the focus, even if its spec asks for
  // it.
  w.focused = spec.visible && spec.focus && spec.focusable;
  w.focusable = spec.focusable;
  w.always_on_top = spec.always_on_top;
  w.skip_taskbar = spec.skip_taskbar;
  w.size = spec.size;
  // Taken from the first monitor at creation. A later set_monitors() or set_position() doesn't
  // change it.
  w.scale = monitors_.empty() ? 1.0 : monitors_.front().scale_factor;
  windows_[spec.label] = std::move(w);
  return {};
}

bool FakeWindowHost::has_window(const std::string& label) const { return windows_.count(label); }

std::vector<std::string> FakeWindowHost::window_labels() const {
  std::vector<std::string> out;
  // Labels come out in sorted order, as the map keeps them, not in order of creation.
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

// Declares `it` and `w` in the calling function, and returns an error from that function when the
// label is unknown. It is several statements, so it can't be the body of an unbraced `if`, and it
// fits only functions that return Status or Result.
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
  // A hidden window gives up the focus. show() doesn't give it back; that takes set_focus().
  w.focused = false;
  return {};
}

Status FakeWindowHost::set_focus(const std::string& label) {
  TV_FAKE_WINDOW(label);
  for (auto& [l, other] : windows_) other.focused = false;
  // The loop has already cleared the focus everywhere, this window included. If it isn't
  // focusable, no window has the focus afterwards, though the call still succeeds.
  w.focused = w.focusable;
  return {};
}

Status FakeWindowHost::close(const std::string& label) {
  TV_FAKE_WINDOW(label);
  // Copied before the erase, after which `w` and `it` are invalid. As the entry is gone by the
  // time the handler runs, the handler can create a window with the same label again.
  auto handler = w.on_event;
  windows_.erase(it);
  if (handler) handler({WindowEventKind::Destroyed, label, {}, {}});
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
  return {};
}

Result<PhysicalPosition> FakeWindowHost::outer_position(const std::string& label) const {
  TV_FAKE_WINDOW(label);
  return w.position;
}

Result<PhysicalSize> FakeWindowHost::outer_size(const std::string& label) const {
  TV_FAKE_WINDOW(label);
  // Logical to physical pixels, rounded to the nearest: 301 at scale 1.5 is 451.5 and becomes 452,
  // where a plain cast would give 451.
  return PhysicalSize{static_cast<int>(std::lround(w.size.width * w.scale)),
                      static_cast<int>(std::lround(w.size.height * w.scale))};
}

Result<double> FakeWindowHost::scale_factor(const std::string& label) const {
  TV_FAKE_WINDOW(label);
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
  // A window that can't take the focus can't keep it either. Turning the flag on again doesn't
  // restore the focus.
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
  // One handler a window: a new one replaces the old. An unknown label is ignored without an
  // error, so the window must be created first.
  if (FakeWindow* w = window(label)) w->on_event = std::move(handler);
}

std::optional<MonitorInfo> FakeWindowHost::current_monitor(const std::string& label) const {
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  const PhysicalPosition p = it->second.position;
  for (const auto& m : monitors_) {
    // Only the window's top-left corner decides. The right and bottom edges are outside: with a
    // 1920 wide monitor at 0, x = 1919 is on it and x = 1920 belongs to a neighbour starting
    // there. Where monitors overlap, the first in the list wins.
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

Status FakeWindowHost::create_tray(const TraySpec& spec,
                                   std::function<void(const TrayClick&)> on_click) {
  if (tray_) return err("the tray icon exists already");
  tray_ = spec;
  on_tray_ = std::move(on_click);
  return {};
}

Status FakeWindowHost::set_tray_tooltip(const std::string& id, const std::string& tooltip) {
  if (!tray_ || tray_->id != id) return err("no tray icon " + id);
  tray_->tooltip = tooltip;
  return {};
}

Status FakeWindowHost::set_tray_click_handler(const std::string& id,
                                              std::function<void(const TrayClick&)> on_click) {
  if (!tray_ || tray_->id != id) return err("no tray icon " + id);
  on_tray_ = std::move(on_click);
  return {};
}

void FakeWindowHost::pick_file(const FileDialogSpec& spec, PathCallback done) {
  // One dialog can be pending, in a slot shared with save_file(). A new request replaces the old
  // one, whose callback is dropped without being called.
  dialog_spec_ = spec;
  dialog_done_ = std::move(done);
}

void FakeWindowHost::save_file(const FileDialogSpec& spec, PathCallback done) {
  dialog_spec_ = spec;
  dialog_done_ = std::move(done);
}

Status FakeWindowHost::open_url(const std::string& url) {
  opened_urls_.push_back(url);
  return {};
}

Status FakeWindowHost::register_shortcut(const std::string& accelerator,
                                         std::function<void()> on_press) {
  if (shortcuts_.count(accelerator)) return err("the shortcut " + accelerator + " is taken");
  shortcuts_[accelerator] = std::move(on_press);
  return {};
}

void FakeWindowHost::exit(int code) {
  // The first exit wins: later codes are ignored and the exit handler runs at most once. The code
  // is stored before the handler is called, so a nested exit() returns here.
  if (exit_code_) return;
  exit_code_ = code;
  if (on_exit_) on_exit_();
}

void FakeWindowHost::restart() {
  // Set even when exit() came first. In that case exit(0) changes nothing and the earlier code
  // stays.
  restarted_ = true;
  exit(0);
}

}  // namespace tv::port::testing
