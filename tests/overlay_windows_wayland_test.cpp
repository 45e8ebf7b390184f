// The overlay windows on a real Wayland compositor (headless sway) as layer
// surfaces drawn by GTK's Wayland backend: the floating button lands at the
// edge its placement gives, never takes the keyboard (not when shown, not
// when clicked), and a click on a transparent part of its window reaches
// the window below. The bar lands centred below the top of its output, keeps
// its centre when widened and takes the keyboard when its text box asks.
// The tray menu opens above its icon, the tour card beside the button.
// With a second output at scale 2, the button follows the focused window
// there, as the compositor's IPC tells, and back.
//
// Screenshots (grim) of each step are kept in the build folder's
// tests/screenshots/wayland for a look.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "port/keystrokes.h"
#include "port/linux/linux_desktop.h"
#include "support/temp_dir.h"
#include "support/wayland_session.h"
#include "support/wayland_target.h"
#include "support/x_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tv::testing;

namespace {

// The button's dark face; the window below is a light GTK window.
constexpr unsigned long kButton = 0x1C1C20;
// How long the compositor and the probe may take for a step on a busy
// machine (under the sanitizers too).
constexpr auto kSettles = 20s;

struct Picture {
  int width = 0, height = 0;
  std::string rgb;  // 3 bytes a pixel, rows top down
  unsigned long at(int x, int y) const {
    const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) +
                    (static_cast<std::size_t>(y) * width + x) * 3;
    return (static_cast<unsigned long>(p[0]) << 16) | (p[1] << 8) | p[2];
  }
};

bool near(unsigned long p, unsigned long c) {
  for (int shift : {16, 8, 0}) {
    const int a = static_cast<int>((p >> shift) & 0xff), b = static_cast<int>((c >> shift) & 0xff);
    if (std::abs(a - b) >= 24) return false;
  }
  return true;
}

// One output as grim sees it now (its buffer pixels).
std::optional<Picture> look(const WaylandSession& wl, const std::string& output) {
  const std::string ppm = capture_output({"grim", "-o", output, "-t", "ppm", "-"}, wl.env());
  Picture pic;
  int max = 0, used = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &pic.width, &pic.height, &max, &used) != 3 ||
      max != 255)
    return std::nullopt;
  pic.rgb = ppm.substr(static_cast<std::size_t>(used) + 1);
  if (pic.rgb.size() < static_cast<std::size_t>(pic.width) * pic.height * 3) return std::nullopt;
  return pic;
}

// The count of pixels that differ between two pictures in a rectangle.
int changed(const Picture& a, const Picture& b, int x, int y, int w, int h) {
  int n = 0;
  for (int j = y; j < y + h && j < a.height && j < b.height; ++j)
    for (int i = x; i < x + w && i < a.width && i < b.width; ++i)
      if (!near(a.at(i, j), b.at(i, j))) ++n;
  return n;
}

// The count of pixels near `colour` in a rectangle of the picture.
int count(const Picture& pic, int x, int y, int w, int h, unsigned long colour) {
  int n = 0;
  for (int j = std::max(0, y); j < std::min(pic.height, y + h); ++j)
    for (int i = std::max(0, x); i < std::min(pic.width, x + w); ++i)
      if (near(pic.at(i, j), colour)) ++n;
  return n;
}

// Whether the button's face fills a good part of the rectangle (in the
// output's buffer pixels) and none of the rectangles of its size beside,
// above and below it.
bool button_at(const WaylandSession& wl, const std::string& output, int x, int y, int w, int h) {
  auto pic = look(wl, output);
  if (!pic) return false;
  return count(*pic, x, y, w, h, kButton) > w * h / 12 &&
         count(*pic, x - w, y, w, h, kButton) == 0 && count(*pic, x, y - h, w, h, kButton) == 0 &&
         count(*pic, x, y + h, w, h, kButton) == 0;
}

struct Rect {
  int x, y, w, h;
};

// Whether, compared with `before`, a window appears on HEADLESS-1: at least
// one pixel in `share` of `inside` changes while `outside` stays as it was.
bool appears(const WaylandSession& wl, const Picture& before, Rect inside, int share,
             Rect outside) {
  return wait_until(
      [&] {
        auto now = look(wl, "HEADLESS-1");
        return now &&
               changed(before, *now, inside.x, inside.y, inside.w, inside.h) >
                   inside.w * inside.h / share &&
               changed(before, *now, outside.x, outside.y, outside.w, outside.h) == 0;
      },
      kSettles, std::chrono::milliseconds(100));
}

class OverlayWaylandTest : public ::testing::Test {
 protected:
  static fs::path shots() {
    const fs::path dir = fs::path(TALVORUNA_BINARY_DIR) / "tests" / "screenshots" / "wayland";
    fs::create_directories(dir);
    return dir;
  }
  std::vector<std::string> probe_env(const WaylandSession& wl) {
    std::vector<std::string> env = wl.env();
    const auto webkit = webkit_child_env(home.path());
    env.insert(env.end(), webkit.begin(), webkit.end());
    env.push_back("PATH=/usr/bin:/bin");
    env.push_back("HOME=" + home.path().string());
    env.push_back("XDG_RUNTIME_DIR=" + home.path().string());
    env.push_back("SWAYSOCK=" + wl.ipc_socket());
    env.push_back("NO_AT_BRIDGE=1");
    env.push_back("GTK_A11Y=none");
    env.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
    // Under the sanitizers the probe takes the run's options (the leak
    // suppressions of the system libraries among them).
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    return env;
  }
  std::unique_ptr<ChildProcess> start_probe(const WaylandSession& wl) {
    auto probe = std::make_unique<ChildProcess>(
        std::vector<std::string>{std::string(TALVORUNA_BINARY_DIR) + "/tests/overlay_probe",
                                 (home / "config").string(), "right", "0.5"},
        probe_env(wl), true, ChildProcess::Env::kOnly);
    if (probe->read_line(60s) != "placed") return nullptr;
    return probe;
  }
  // The seat's keyboard: without one the compositor focuses no window.
  bool give_the_seat_a_keyboard(const WaylandSession& wl) {
    keyboard = tv::port::native::wayland_virtual_keyboard_source(wl.socket());
    if (!keyboard) return false;
    auto made = keyboard->create();
    if (!made) return false;
    keys = std::move(*made);
    return true;
  }
  void click(const WaylandSession& wl, int x, int y) {
    (void)wl.swaymsg({"seat", "seat0", "cursor", "set", std::to_string(x), std::to_string(y)});
    (void)wl.swaymsg({"seat", "seat0", "cursor", "press", "button1"});
    (void)wl.swaymsg({"seat", "seat0", "cursor", "release", "button1"});
  }

  TempDir home;
  std::shared_ptr<tv::port::KeystrokeSource> keyboard;
  std::unique_ptr<tv::port::KeystrokeSimulator> keys;
};

TEST_F(OverlayWaylandTest, LayerSurfacesAtTheirPlacesTakingClicksOnlyWhereDrawn) {
  WaylandSession wl(WaylandSession::Options{{}, false});
  ASSERT_EQ(wl.problem(), "");
  ASSERT_TRUE(give_the_seat_a_keyboard(wl));
  // Two windows side by side: "Below" on the right half, under the
  // button's edge; "Front" on the left with the keyboard.
  WaylandTextEntry front(wl, "Front");
  ASSERT_TRUE(front.wait_focus()) << wl.log();
  WaylandTextEntry below(wl, "Below");
  ASSERT_TRUE(below.wait_focus()) << wl.log();
  (void)wl.swaymsg({"[title=\"Front\"]", "focus"});
  ASSERT_TRUE(wait_until([&] { return wl.focused_title() == "Front"; }, kSettles, 50ms));

  auto probe = start_probe(wl);
  ASSERT_TRUE(probe) << "the overlay probe did not start";
  // Right edge, half way down the 1280x800 output: 64x96 at (1208, 352).
  EXPECT_TRUE(wait_until([&] { return button_at(wl, "HEADLESS-1", 1208, 352, 64, 96); }, kSettles,
                         100ms))
      << "the button is not at the right edge";
  EXPECT_EQ(wl.screenshot(shots() / "float-at-right-edge.png"), 0);
  EXPECT_EQ(wl.focused_title(), "Front") << "the button took the keyboard when it appeared";

  // A click on the button's face leaves the keyboard where it was.
  click(wl, 1240, 388);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(wl.focused_title(), "Front") << "a click on the button took the keyboard";

  // The window's top-left corner is transparent: the window below shows
  // there, and a click there reaches it.
  auto pic = look(wl, "HEADLESS-1");
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->at(1210, 354), pic->at(1150, 354)) << "the corner does not show the window below";
  click(wl, 1210, 354);
  EXPECT_TRUE(wait_until([&] { return wl.focused_title() == "Below"; }, kSettles, 50ms))
      << "the click on the transparent corner did not reach the window below: "
      << wl.focused_title();

  // The bar: centred on the output, 144 below its top; wider, same centre.
  probe->write_line("island");
  ASSERT_EQ(probe->read_line(10s), "island");
  EXPECT_TRUE(wait_until(
      [&] {
        auto p = look(wl, "HEADLESS-1");
        return p && count(*p, 540, 144, 200, 44, 0x111111) > 200 * 44 / 2;
      },
      kSettles, 100ms))
      << "the bar is not centred below the top";
  probe->write_line("widen");
  ASSERT_EQ(probe->read_line(10s), "widened");
  EXPECT_TRUE(wait_until(
      [&] {
        auto p = look(wl, "HEADLESS-1");
        return p && count(*p, 490, 144, 300, 44, 0x111111) > 300 * 44 / 2 &&
               count(*p, 470, 150, 15, 30, 0x111111) == 0;
      },
      kSettles, 100ms))
      << "the widened bar did not keep its centre";
  EXPECT_EQ(wl.screenshot(shots() / "island-widened.png"), 0);
  EXPECT_EQ(wl.focused_title(), "Below") << "the bar took the keyboard when it appeared";

  // Its text box asks for the keyboard: the bar has it at once.
  probe->write_line("type");
  EXPECT_EQ(probe->read_line(10s), "[agent] text box has the keyboard");

  // The tray menu from an icon near the bottom right: 320 wide, 480 high,
  // above the icon, inside the output: at (952, 282).
  auto before = look(wl, "HEADLESS-1");
  ASSERT_TRUE(before);
  probe->write_line("popover 1200 770");
  ASSERT_EQ(probe->read_line(10s), "popover");
  EXPECT_TRUE(appears(wl, *before, {960, 290, 240, 460}, 2, {900, 290, 40, 460}))
      << "the menu is not above the tray icon";
  EXPECT_EQ(wl.screenshot(shots() / "popover.png"), 0);

  // The tour card beside the button, on the side with more room: left of
  // it, 312 wide, 6 away, centred on the button: at (890, 300). Its
  // background is near the white below; its text and step dots show.
  before = look(wl, "HEADLESS-1");
  probe->write_line("tour");
  EXPECT_EQ(probe->read_line(10s), "tour left");
  EXPECT_TRUE(appears(wl, *before, {895, 305, 50, 150}, 30, {840, 305, 40, 150}))
      << "the tour card is not beside the button";
  EXPECT_EQ(wl.screenshot(shots() / "tour-card.png"), 0);

  probe->write_line("quit");
  EXPECT_EQ(probe->wait_exit(), 0);
}

TEST_F(OverlayWaylandTest, TheButtonFollowsTheFocusedWindowOntoAnOutputAtScaleTwo) {
  WaylandSession wl(WaylandSession::Options{{}, false});
  ASSERT_EQ(wl.problem(), "");
  ASSERT_TRUE(give_the_seat_a_keyboard(wl));
  (void)wl.swaymsg({"create_output"});
  (void)wl.swaymsg({"output", "HEADLESS-1", "position", "0", "0"});
  (void)wl.swaymsg(
      {"output", "HEADLESS-2", "resolution", "1280x800", "position", "1280", "0", "scale", "2"});
  (void)wl.swaymsg({"focus", "output", "HEADLESS-1"});
  WaylandTextEntry left(wl, "Left");
  ASSERT_TRUE(left.wait_focus()) << wl.log();

  auto probe = start_probe(wl);
  ASSERT_TRUE(probe) << "the overlay probe did not start";
  EXPECT_TRUE(wait_until([&] { return button_at(wl, "HEADLESS-1", 1208, 352, 64, 96); }, kSettles,
                         100ms));
  probe->write_line("follow");
  EXPECT_EQ(probe->read_line(10s), "following 1280x800+0+0@1.000000 1280x800+2560+0@2.000000");

  // A window on the second output takes the focus: the button goes to that
  // output's right edge, twice as large in its pixels (128x192 at
  // (1136, 304) of its 1280x800 buffer).
  (void)wl.swaymsg({"focus", "output", "HEADLESS-2"});
  WaylandTextEntry right(wl, "Right");
  ASSERT_TRUE(right.wait_focus()) << wl.log();
  EXPECT_TRUE(wait_until([&] { return button_at(wl, "HEADLESS-2", 1136, 304, 128, 192); },
                         kSettles, 100ms))
      << "the button did not follow onto the second output";
  EXPECT_EQ(wl.screenshot(shots() / "float-followed-onto-scale-2-output.png", "HEADLESS-2"), 0);
  EXPECT_EQ(wl.screenshot(shots() / "two-outputs.png"), 0);

  // Back to the first output's window: the button comes back.
  (void)wl.swaymsg({"[title=\"Left\"]", "focus"});
  EXPECT_TRUE(wait_until([&] { return button_at(wl, "HEADLESS-1", 1208, 352, 64, 96); }, kSettles,
                         100ms))
      << "the button did not come back to the first output";

  probe->write_line("quit");
  EXPECT_EQ(probe->wait_exit(), 0);
}

}  // namespace
