/*
 * Moves, shows and hides the overlay windows through the host's roles, fetched anew on each use,
 * so a missing host or window ends a call early. Operations open to other threads begin with
 * posted(), which runs the same method again on the main thread; the page commands skip that step.
 * show_island and toggle_island share island_show_sequence, which places the bar only the first
 * time. Positions are partly physical pixels and partly logical units, so the scale factor decides
 * where things land.
 */
#include "windows/overlay_windows.h"

#include "shell/shell_events.h"

#include "account/token_store.h"
#include "config/app_folders.h"
#include "config/settings_store.h"
#include "platform/app_log.h"
#include "platform/window_queries.h"
#include "runtime/main_thread.h"
#include "runtime/required.h"
#include "shell/window_requests.h"
#include "windows/window_placement.h"

namespace tv::app {

namespace {
constexpr const char* kFloat = "float";
constexpr const char* kIsland = "island";
constexpr const char* kAgentMode = "ai_paste";
}  // namespace

// The optional callbacks get harmless defaults, so later code calls them without a null test. With
// the default signed_in, refresh_float_visibility can only hide the button.
OverlayWindows::OverlayWindows(OverlayServices services) : s_(std::move(services)) {
  required(s_.host, "the window host's roles");
  required(s_.drag, "the floating button's drag");
  required(s_.settings, "the settings");
  required(s_.ports, "the desktop ports");
  required(s_.main, "the main-thread runner");
  if (!s_.signed_in) s_.signed_in = [] { return false; };
  if (!s_.call_running) s_.call_running = [] { return false; };
  if (!s_.emit_all) s_.emit_all = [](const port::EventMessage&) {};
}

OverlayHost OverlayWindows::host() const { return s_.host(); }

void OverlayWindows::focus_island() { front_.bring_to_front(s_.ports, host(), kIslandTitle); }

void OverlayWindows::bring_to_front(const std::string& title) {
  front_.bring_to_front(s_.ports, host(), title);
}

// False means the caller is on the main thread and goes on with its body. True means fn is queued
// and the caller must return at once, or the work would be done twice, once on the wrong thread.
// The queued lambdas hold a bare `this`, so this object must outlive them.
bool OverlayWindows::posted(std::function<void()> fn) {
  if (s_.main->on_main_thread()) return false;
  s_.main->post(std::move(fn));
  return true;
}

void OverlayWindows::place_float_window() {
  if (posted([this] { place_float_window(); })) return;
  auto h = host();
  if (!h || !h.windows->has_window(kFloat)) return;
  auto m = h.monitors->current_monitor(kFloat);
  if (!m) return;
  const Settings settings = s_.settings();
  (void)h.layout->set_position(kFloat,
                               float_corner(*m, settings.float_edge, settings.float_position));
}

void OverlayWindows::refresh_float_visibility() {
  if (posted([this] { refresh_float_visibility(); })) return;
  auto h = host();
  if (!h || !h.windows->has_window(kFloat)) return;
  const bool visible = h.windows->is_visible(kFloat);
  const bool signed_in = s_.signed_in();
  const bool call = s_.call_running();
  if (signed_in && !call) {
    if (!visible) (void)h.windows->show(kFloat);
    return;
  }
  // A hidden button ends here, so the log line marks a real change and isn't repeated on each
  // refresh.
  if (!visible) return;
  (void)h.windows->hide(kFloat);
  if (call) append_log_line("[app] mic button hidden: a call is running");
}

// Ignores sign-in and calls, so a later refresh_float_visibility may hide the button again.
void OverlayWindows::show_float() {
  if (posted([this] { show_float(); })) return;
  if (auto h = host()) (void)h.windows->show(kFloat);
}

void OverlayWindows::hide_float() {
  if (posted([this] { hide_float(); })) return;
  if (auto h = host()) (void)h.windows->hide(kFloat);
}

void OverlayWindows::place_island_window() {
  if (posted([this] { place_island_window(); })) return;
  // Test and set in one step: later calls leave the bar where a move or resize has put it.
  if (island_placed_.exchange(true)) return;
  auto h = host();
  if (!h || !h.windows->has_window(kIsland)) return;
  auto m = h.monitors->current_monitor(kIsland);
  if (!m) return;
  double width = kIslandFallbackWidth;
  if (auto size = h.layout->outer_size(kIsland)) {
    auto scale = h.layout->scale_factor(kIsland);
    // The size is in physical pixels but the corner is logical: 300 pixels at scale 1.5 count as
    // 200. The monitor's scale stands in when the window's can't be read.
    width = size->width / (scale ? *scale : m->scale_factor);
  }
  (void)h.layout->set_logical_position(kIsland, island_corner(*m, width));
}

void OverlayWindows::island_show_sequence() {
  // Placement precedes the show, so the bar doesn't appear elsewhere and then jump.
  place_island_window();
  if (auto h = host()) (void)h.windows->show(kIsland);
  s_.emit_all(bridge::event_message(kIslandShownEvent));
  set_window_flags(host(), kIslandTitle);
}

void OverlayWindows::show_island() {
  if (posted([this] { show_island(); })) return;
  if (s_.settings().app_mode != kAgentMode) return;
  auto h = host();
  // A visible bar is left alone, so the pages get no second shown event.
  if (!h || !h.windows->has_window(kIsland) || h.windows->is_visible(kIsland)) return;
  island_show_sequence();
}

void OverlayWindows::hide_dashboard() {
  if (posted([this] { hide_dashboard(); })) return;
  if (auto h = host()) (void)h.windows->hide("dashboard");
}

void OverlayWindows::apply_ghost_mode(bool on) {
  if (posted([this, on] { apply_ghost_mode(on); })) return;
  // These are window titles, not labels, because the desktop ports are asked here and not the
  // host.
  for (const char* title : {kFloatTitle, kIslandTitle, kPreviewTitle}) {
    set_capture_excluded(*s_.ports, title, on);
  }
  s_.emit_all(bridge::event_message(kGhostModeChangedEvent, on));
}

Result<bool> OverlayWindows::toggle_island() {
  if (s_.settings().app_mode != kAgentMode) return err("Switch to Vivodor first.");
  auto h = host();
  if (!h || !h.windows->has_window(kIsland)) return err("The Vivodor bar isn't ready yet.");
  if (h.windows->is_visible(kIsland)) {
    // During a call the bar stays up, and the answer is still its visibility.
    if (s_.call_running()) return true;
    (void)h.windows->hide(kIsland);
    append_log_line("[app] agent bar hidden from the floating button");
    return false;
  }
  island_show_sequence();
  append_log_line("[app] agent bar shown from the floating button");
  return true;
}

void OverlayWindows::resize_island(double width, double height) {
  auto h = host();
  if (!h || !h.windows->has_window(kIsland)) return;
  const double s = h.layout->scale_factor(kIsland).value_or(1.0);
  auto pos = h.layout->outer_position(kIsland);
  auto size = h.layout->outer_size(kIsland);
  if (pos && size) {
    // Keeps the bar's centre: growing from 200 to 300 at scale 1.5 moves the left edge 75 pixels
    // left.
    const auto corner = island_corner_after_resize(*pos, *size, s, width);
    set_window_size_and_position(*h.layout, kIsland, corner.x, corner.y, width, height);
    return;
  }
  // Without the old frame there is no centre to keep, so the bar is centred on its monitor.
  auto m = h.monitors->current_monitor(kIsland);
  if (!m) return;
  (void)h.layout->set_logical_position(kIsland, island_corner(*m, width));
  (void)h.layout->set_size(kIsland, {width, height});
}

void OverlayWindows::resize_float_window(double width, double height) {
  auto h = host();
  if (!h || !h.windows->has_window(kFloat)) return;
  (void)h.layout->set_size(kFloat, {width, height});
}

void OverlayWindows::drag_float_window(double dx, double dy) {
  // Set before the checks, so the drag counts as running even if the button can't move.
  s_.drag->dragging.store(true);
  auto h = host();
  if (!h || !h.windows->has_window(kFloat)) return;
  auto pos = h.layout->outer_position(kFloat);
  if (!pos) return;
  auto m = h.monitors->current_monitor(kFloat);
  if (!m) return;
  const double s = m->scale_factor;
  // Taken only once position and monitor are known, so a skipped step leaves no remainder. Steps
  // of 0.4 at scale 1 give 0, 0, then 1 pixel, with 0.2 carried on.
  const auto [ix, iy] = s_.drag->remainder.take_whole_pixels(dx * s, dy * s);
  (void)h.layout->set_position(kFloat,
                               {truncated_int(static_cast<double>(pos->x) + truncated_int(ix)),
                                truncated_int(static_cast<double>(pos->y) + truncated_int(iy))});
}

}  // namespace tv::app
