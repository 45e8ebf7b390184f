// The Wayland desktop port on a real compositor (headless sway): the
// program's virtual keyboard types into the focused native Wayland window,
// and its data-control clipboard is set and read while no window of the
// program exists, so a paste reaches that window.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/clipboard_paste.h"
#include "port/clipboard.h"
#include "port/keystrokes.h"
#include "port/linux/linux_desktop.h"
#include "port/ports.h"
#include "support/wayland_session.h"
#include "support/wayland_target.h"
#include "support/x_session.h"

using namespace std::chrono_literals;
using namespace tv::testing;

namespace {

TEST(WaylandDesktop, TheVirtualKeyboardTypesIntoTheFocusedWaylandWindow) {
  WaylandSession wl(WaylandSession::Options{{}, false});
  ASSERT_EQ(wl.problem(), "");
  // The seat has a keyboard (ours) before the window maps: a compositor
  // without one gives no window the keyboard focus.
  auto source = tv::port::native::wayland_virtual_keyboard_source(wl.socket());
  ASSERT_TRUE(source) << "the compositor offers a virtual keyboard";
  WaylandTextEntry entry(wl, "Wayland Target");
  ASSERT_TRUE(entry.wait_focus()) << wl.log();
  EXPECT_EQ(wl.focused_app(), "text_entry_window");
  auto sim = source->create();
  ASSERT_TRUE(sim);
  // Shifted and plain characters of the layout, typed one after another.
  const std::u32string typed = U"Hi, World 42!";
  for (char32_t c : typed) {
    ASSERT_TRUE((*sim)->key_down(tv::port::Key::typing(c)));
    ASSERT_TRUE((*sim)->key_up(tv::port::Key::typing(c)));
  }
  EXPECT_EQ(entry.wait_text("Hi, World 42!"), "Hi, World 42!");
  // A character no key of the layout types is refused, not sent as another.
  EXPECT_FALSE((*sim)->key_down(tv::port::Key::typing(U'\u4e2d')));
}

TEST(WaylandDesktop, TheClipboardIsSetAndReadWithoutAWindowAndPastedWithTheKeys) {
  WaylandSession wl(WaylandSession::Options{{}, false});
  ASSERT_EQ(wl.problem(), "");
  auto keys = tv::port::native::wayland_virtual_keyboard_source(wl.socket());
  ASSERT_TRUE(keys);
  WaylandTextEntry entry(wl, "Wayland Target");
  ASSERT_TRUE(entry.wait_focus()) << wl.log();

  auto clipboard = tv::port::native::open_wayland_data_control_clipboard(wl.socket());
  ASSERT_TRUE(clipboard) << "the compositor offers data control";
  // Set by the program: another application reads it.
  const std::string ours = "from the program \xe2\x9c\x93";
  ASSERT_TRUE(clipboard->write_text(ours));
  std::string read_back = capture_output({"wl-paste", "--no-newline"}, wl.env());
  // Debian's wl-paste ends text it takes for a text type with a newline.
  if (!read_back.empty() && read_back.back() == '\n') read_back.pop_back();
  EXPECT_EQ(read_back, ours);
  // Set by another application: the program reads it.
  ChildProcess copy({"wl-copy", "--foreground", "from another app"}, wl.env());
  EXPECT_TRUE(eventually([&] {
    auto text = clipboard->read_text();
    return text && *text == "from another app";
  }));

  // The paste road: the clipboard, then Ctrl+V, into the focused window.
  tv::port::Ports ports;
  ports.set_clipboard(clipboard);
  ports.set_keystroke_source(keys);
  ASSERT_TRUE(tv::set_clipboard_text(ports, "pasted on Wayland"));
  ASSERT_TRUE(tv::send_paste_keys(ports));
  EXPECT_EQ(entry.wait_text("pasted on Wayland"), "pasted on Wayland");
}

}  // namespace
