// Small window requests the shell's popover, tour, strip and dock share,
// over the window host by label. Each drops a refusal unless it says
// otherwise. Main thread only, like the host.
#pragma once

#include <functional>
#include <string>

#include "port/host_windows.h"
#include "port/page_host.h"
#include "port/window_layout.h"

namespace tv::app {

// Runs `fn` at once on the main thread, else posts it there (run_on_main
// posts even from the main thread, which would let a window event slip by
// before, say, a new window's handler is installed).
void run_on_main_or_now(std::function<void()> fn);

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
void emit_to(port::PageHost& pages, const std::string& label, const std::string& event,
             const std::string& payload_json);
void emit_all(port::PageHost& pages, const std::string& event, const std::string& payload_json);

}  // namespace tv::app
