/*
 * Turns a window title into the host's label and applies small requests to that window. Each
 * request by title looks the label up anew and stops when there is none. Bringing a window forward
 * for typing undoes the overlay's unfocusable state, and a blur listener restores it later.
 */
#include "shell/window_requests.h"

#include "platform/app_log.h"
#include "platform/window_queries.h"

namespace tv::app {

std::optional<std::string> find_app_window(port::Windows* windows, const std::string& title) {
  // Also protects the requests below: with an empty OverlayHost they get no label and return
  // before they touch the layout or the events.
  if (!windows) return std::nullopt;
  for (const auto& label : windows->window_labels()) {
    auto t = windows->title(label);
    if (t && *t == title) return label;
  }
  return std::nullopt;
}

void set_window_flags(const OverlayHost& host, const std::string& title) {
  auto label = find_app_window(host.windows, title);
  if (!label) return;
  (void)host.layout->set_always_on_top(*label, true);
  (void)host.windows->show(*label);
}

void make_overlay_window(const OverlayHost& host, const std::string& title) {
  auto label = find_app_window(host.windows, title);
  if (!label) {
    append_log_line("[window] '" + title + "' not found \u2014 not made an overlay");
    return;
  }
  (void)host.layout->set_focusable(*label, false);
  (void)host.layout->set_always_on_top(*label, true);
  (void)host.layout->set_skip_taskbar(*label, true);
}

void set_window_size_and_position(port::WindowLayout& layout, const std::string& label, double x,
                                  double y, double width, double height) {
  (void)layout.set_size(label, {width, height});
  (void)layout.set_logical_position(label, {x, y});
}

void WindowFront::bring_to_front(std::shared_ptr<port::Ports> ports, const OverlayHost& host,
                                 const std::string& title) {
  auto label = find_app_window(host.windows, title);
  if (!label) return;
  (void)host.layout->set_focusable(*label, true);
  auto native = find_own_window_by_title(*ports, title);
  // The host can know a window that the desktop does not list; then nothing is raised and no
  // listener is added.
  if (!native) return;
  bring_native_window_to_front(*ports, *native, [&] { (void)host.windows->set_focus(*label); });
  // exchange returns the old value, so only the first call that gets here installs the listener.
  if (!listener_installed_.exchange(true)) {
    // The listener outlives this call, so it owns copies of the label and title and a share of the
    // ports. The layout is a plain pointer, so the host must outlive the listener.
    host.events->add_window_event_listener(
        *label, [ports, layout = host.layout, l = *label, title](const port::WindowEvent& e) {
          on_typing_window_event(*ports, *layout, l, title, e);
        });
  }
}

void on_typing_window_event(port::Ports& ports, port::WindowLayout& layout,
                            const std::string& label, const std::string& title,
                            const port::WindowEvent& e) {
  if (e.kind != port::WindowEventKind::Blurred) return;
  // A blur can arrive while the window is still the one in front, and making it unfocusable then
  // would cut off typing.
  if (foreground_title_is(ports, title)) return;
  (void)layout.set_focusable(label, false);
}

}  // namespace tv::app
