#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "port/linux/linux_desktop.h"
#include "port/linux/own_wayland_windows.h"
#include "port/testing/fake_desktop.h"

namespace tv::port::native {
namespace {

TEST(DesktopSessionChoice, TheSessionTypeDecidesElseTheWaylandSocket) {
  const struct {
    const char* type;
    const char* wayland;
    DesktopSession want;
  } cases[] = {
      {nullptr, nullptr, DesktopSession::X11},
      {"", "", DesktopSession::X11},
      {nullptr, "wayland-0", DesktopSession::Wayland},
      {"wayland", nullptr, DesktopSession::Wayland},
      {"wayland", "wayland-1", DesktopSession::Wayland},
      // An X11 session that carries a nested compositor's socket.
      {"x11", "wayland-0", DesktopSession::X11},
      {"tty", "wayland-0", DesktopSession::Wayland},
      {"tty", nullptr, DesktopSession::X11},
  };
  for (const auto& c : cases)
    EXPECT_EQ(desktop_session_from(c.type, c.wayland), c.want)
        << (c.type ? c.type : "(unset)") << " / " << (c.wayland ? c.wayland : "(unset)");
}

TEST(DesktopSessionChoice, EachFacilityNamesWhereItComesFrom) {
  const std::vector<std::string> wlroots = {"wl_seat", "zwp_virtual_keyboard_manager_v1",
                                            "zwlr_data_control_manager_v1"};
  const struct {
    std::vector<std::string> interfaces;
    bool x11;
    const char* want;
  } cases[] = {
      {wlroots, true,
       "wayland(keys=compositor-binding+xwayland, paste=virtual-keyboard, "
       "clipboard=data-control, windows=xwayland)"},
      {wlroots, false,
       "wayland(keys=compositor-binding, paste=virtual-keyboard, clipboard=data-control, "
       "windows=none)"},
      // A compositor without the protocols (GNOME): XWayland's.
      {{"wl_seat"},
       true,
       "wayland(keys=compositor-binding+xwayland, paste=xwayland, clipboard=xwayland, "
       "windows=xwayland)"},
      {{}, false, "wayland(keys=compositor-binding, paste=none, clipboard=none, windows=none)"},
  };
  for (const auto& c : cases) EXPECT_EQ(wayland_facilities(c.interfaces, c.x11), c.want);
  // GNOME: the RemoteDesktop portal's keyboard pastes; a virtual keyboard
  // still comes first where there is one.
  EXPECT_EQ(wayland_facilities({"wl_seat"}, true, true),
            "wayland(keys=compositor-binding+xwayland, paste=remote-desktop-portal, "
            "clipboard=xwayland, windows=xwayland)");
  EXPECT_EQ(wayland_facilities(wlroots, true, true),
            "wayland(keys=compositor-binding+xwayland, paste=virtual-keyboard, "
            "clipboard=data-control, windows=xwayland)");
}

TEST(DesktopSessionChoice, NoCompositorGivesNoWaylandPort) {
  // The maker's fallback to X11 needs a plain "none" here, never a port
  // that fails later.
  EXPECT_EQ(wayland_virtual_keyboard_source("/nonexistent/wayland-9"), nullptr);
  EXPECT_EQ(open_wayland_data_control_clipboard("/nonexistent/wayland-9"), nullptr);
}

TEST(DesktopSessionChoice, WhatAWaylandSessionKeepsToItselfIsMissingNotStale) {
  auto x = std::make_shared<testing::FakeWindowSystem>();
  x->windows = {testing::FakeWindow(7, "Editor", "editor", 42, WindowRole::Normal,
                                    ScreenRect{10, 20, 110, 220})};
  // XWayland still names the last X11 window it had in front.
  x->foreground = 7;
  auto windows = wayland_window_system(x);
  ASSERT_TRUE(windows);
  EXPECT_EQ(windows->foreground_window(), std::nullopt);
  EXPECT_FALSE(windows->set_capture_excluded(7, true));
  // What XWayland knows of its own windows is still given.
  EXPECT_EQ(windows->find_window_by_title("Editor"), std::optional<WindowId>(7));
  EXPECT_EQ(windows->window_class(7), std::optional<std::string>("editor"));
  EXPECT_EQ(windows->window_rect(7), std::optional<ScreenRect>(ScreenRect{10, 20, 110, 220}));
  EXPECT_EQ(wayland_window_system(nullptr), nullptr);
}

// GTK on its Wayland backend: the program's windows are no X11 windows, so
// the window host lists them, and the platform finds the bar by its title
// and sees when it has the keyboard.
TEST(DesktopSessionChoice, TheProgramsOwnWaylandWindowsAreFoundAndSeenWithTheKeyboard) {
  auto x = std::make_shared<testing::FakeWindowSystem>();
  x->foreground = 7;
  auto& own = OwnWaylandWindows::instance();
  const WindowId bar = own.add("Talvoruna Bar");
  auto windows = wayland_window_system(x);
  ASSERT_TRUE(windows);
  EXPECT_EQ(windows->find_window_by_title("Talvoruna Bar"), std::optional<WindowId>(bar));
  EXPECT_EQ(windows->window_process(bar), std::optional<pid_t>(::getpid()));
  EXPECT_EQ(windows->foreground_window(), std::nullopt);
  own.set_focused(bar, true);
  EXPECT_EQ(windows->foreground_window(), std::optional<WindowId>(bar));
  own.set_title(bar, "Talvoruna Island");
  EXPECT_EQ(windows->window_title(bar), std::optional<std::string>("Talvoruna Island"));
  // Gone: no longer in front, nor anyone's.
  own.remove(bar);
  EXPECT_EQ(windows->foreground_window(), std::nullopt);
  EXPECT_EQ(windows->window_process(bar), std::nullopt);
}

}  // namespace
}  // namespace tv::port::native
