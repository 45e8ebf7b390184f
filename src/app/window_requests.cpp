/*
 * Looks up the program's own windows by title and changes how they sit on the desktop: on top,
 * without focus, out of the taskbar, resized or brought forward. Callers that pass a title go
 * through find_app_window and give up when nothing matches. Bringing a window forward makes it
 * focusable, and a listener takes that back once the window blurs and another one is in front.
 */
#include "app/window_requests.h"

#include "platform/app_log.h"
#include "platform/window_queries.h"

namespace tv::app {

std::optional<std::string> find_app_window(port::HostWindows* host, const std::string& title) {
  if (!host) return std::nullopt;
  for (const auto& label : host->window_labels()) {
    auto t = host->title(label);
    // The match is exact and the first one wins; a window whose title can't be read is passed
    // over.
    if (t && *t == title) return label;
  }
  return std::nullopt;
}

void set_window_flags(port::HostWindows* host, const std::string& title) {
  auto label = find_app_window(host, title);
  if (!label) return;
  (void)host->set_always_on_top(*label, true);
  (void)host->show(*label);
}

void make_overlay_window(port::HostWindows* host, const std::string& title) {
  auto label = find_app_window(host, title);
  if (!label) {
    append_log_line("[window] '" + title + "' not found \u2014 not made an overlay");
    return;
  }
  (void)host->set_focusable(*label, false);
  (void)host->set_always_on_top(*label, true);
  (void)host->set_skip_taskbar(*label, true);
}

void focus_window(port::HostWindows& host, const std::string& label) {
  if (auto st = host.set_focus(label); !st) {
    append_log_line("[popover] couldn't take focus: " + st.error());
  }
}

void set_window_size_and_position(port::HostWindows& host, const std::string& label, double x,
                                  double y, double width, double height) {
  (void)host.set_size(label, {width, height});
  (void)host.set_logical_position(label, {x, y});
}

void WindowFront::bring_to_front(std::shared_ptr<port::Ports> ports, port::HostWindows* host,
                                 const std::string& title) {
  auto label = find_app_window(host, title);
  if (!label) return;
  (void)host->set_focusable(*label, true);
  auto native = find_own_window_by_title(*ports, title);
  if (!native) return;
  bring_native_window_to_front(*ports, *native, [&] { (void)host->set_focus(*label); });
  // The exchange lets just the first call that gets here add the listener, so repeated calls don't
  // stack up. The listener shares ownership of ports but keeps host as a plain pointer, so host
  // must outlive it.
  if (!listener_installed_.exchange(true)) {
    host->add_window_event_listener(*label,
                                    [ports, host, l = *label, title](const port::WindowEvent& e) {
                                      on_typing_window_event(*ports, *host, l, title, e);
                                    });
  }
}

void on_typing_window_event(port::Ports& ports, port::HostWindows& host, const std::string& label,
                            const std::string& title, const port::WindowEvent& e) {
  if (e.kind != port::WindowEventKind::Blurred) return;
  // A blur while this title is still in the foreground leaves the window focusable.
  if (foreground_title_is(ports, title)) return;
  (void)host.set_focusable(label, false);
}

}  // namespace tv::app
