// Small window requests the shell's popover, tour, strip and dock share,
// over the window host by label. Each drops a refusal unless it says
// otherwise. Main thread only, like the host.
#pragma once

#include <functional>
#include <string>

#include "bridge/page_events.h"
#include "port/host_windows.h"
#include "port/page_host.h"
#include "port/window_layout.h"

namespace tv::app {

// Rounds to the nearest integer and saturates to 32 bits; not a number is 0.
int round_to_pixel(double v);

// Asks for the keyboard focus; a refusal is logged
// ("[popover] couldn't take focus: {}").
void focus_window(port::Windows& windows, const std::string& label);
// Keeps the window above the others and shows it.
void keep_above_and_show(port::Windows& windows, port::WindowLayout& layout,
                         const std::string& label);
// Makes the window an overlay: never takes the focus, stays above the
// others, has no taskbar or pager entry.
void make_overlay(port::Windows& windows, port::WindowLayout& layout, const std::string& label);
// Sets the size, then the position, both in logical pixels (the position is
// turned into physical pixels with the window's scale factor).
void set_logical_frame(port::WindowLayout& layout, const std::string& label, double x, double y,
                       double width, double height);
// An event to one window's page, or to every page, through the host's events.
template <class P>
void emit_to(port::PageHost& pages, const std::string& label, const bridge::Event<P>& event,
             const std::type_identity_t<P>& payload) {
  bridge::emit_to(pages.page_events(), label, event, payload);
}
inline void emit_to(port::PageHost& pages, const std::string& label,
                    const bridge::Event<bridge::Null>& event) {
  bridge::emit_to(pages.page_events(), label, event);
}
inline void emit_all(port::PageHost& pages, const bridge::Event<bridge::Null>& event) {
  bridge::emit_all(pages.page_events(), event);
}

}  // namespace tv::app
