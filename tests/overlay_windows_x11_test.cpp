// The overlay windows on a real X server with a window manager and two
// monitors: the floating button sits where its placement says, stays above
// a normal window, never takes the keyboard from a text entry (not when
// shown, not when clicked), and follows the user's work onto the other
// monitor: the monitor of the application in front, else the pointer's.
// The bar is centred below the top of its monitor and keeps its centre when
// the page widens it, and takes the keyboard at once when its text box asks.
// A button hidden for a call comes back where it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <vector>

#include "support/temp_dir.h"
#include "support/x_session.h"

// Xlib last: its macros would otherwise rename names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Bool
#undef None
#undef Status
#undef True
#undef False

namespace tv {
namespace {

using namespace std::chrono_literals;

// How long the window manager may take to answer a move, a map or a focus
// change: seconds on two busy cores under the sanitizers.
constexpr auto kManagerAnswers = 20s;
using testing::capture_output;
using testing::ChildProcess;
using testing::TempDir;
using testing::XSession;

class OverlayX11Test : public ::testing::Test {
 protected:
  OverlayX11Test() : x(XSession::Options{.width = 3840, .height = 1080, .window_manager = true}) {}

  std::string out(const std::vector<std::string>& argv) { return capture_output(argv, x.env()); }
  std::string window_id(const std::string& title) {
    std::smatch m;
    const std::string ids = out({"xdotool", "search", "--name", "^" + title + "$"});
    return std::regex_search(ids, m, std::regex("([0-9]+)")) ? m[1].str() : "";
  }
  std::pair<int, int> position(const std::string& id) {
    const std::string info = out({"xwininfo", "-id", id});
    std::smatch mx, my;
    if (!std::regex_search(info, mx, std::regex("Absolute upper-left X: +(-?[0-9]+)")) ||
        !std::regex_search(info, my, std::regex("Absolute upper-left Y: +(-?[0-9]+)"))) {
      return {-1, -1};
    }
    return {std::stoi(mx[1].str()), std::stoi(my[1].str())};
  }
  std::string active_window() {
    std::string s = out({"xdotool", "getactivewindow"});
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }
  // Where each id stands in the manager's stacking list, bottom first.
  int stacking_index(const std::string& id) {
    const std::string list = out({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
    std::vector<long> ids;
    const std::regex hex("0x([0-9a-f]+)");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), hex);
         it != std::sregex_iterator(); ++it) {
      ids.push_back(std::stol((*it)[1].str(), nullptr, 16));
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] == std::stol(id)) return static_cast<int>(i);
    }
    return -1;
  }
  bool window_reaches(const std::string& id, std::pair<int, int> expected) {
    return testing::wait_until([&] { return position(id) == expected; }, kManagerAnswers, 50ms);
  }
  // The display's variables with a home and a web view that stay in the test's folder.
  std::vector<std::string> probe_env() {
    std::vector<std::string> env = x.env();
    const auto webkit = testing::webkit_child_env(home.path());
    env.insert(env.end(), webkit.begin(), webkit.end());
    env.push_back("HOME=" + home.path().string());
    env.push_back("XDG_RUNTIME_DIR=" + home.path().string());
    return env;
  }
  static std::string tool(const std::string& name) {
    return std::string(TALVORUNA_BINARY_DIR) + "/tests/" + name;
  }
  // A normal window with a text entry that holds the keyboard; its id goes to `id`.
  std::unique_ptr<ChildProcess> focused_entry(const std::vector<std::string>& env,
                                              std::string& id) {
    auto entry = std::make_unique<ChildProcess>(
        std::vector<std::string>{tool("text_entry_window"), "Notes"}, env, true);
    std::smatch m;
    bool focused = false;
    while (auto line = entry->read_line(20s)) {
      if (std::regex_match(*line, m, std::regex("ready ([0-9]+)"))) id = m[1].str();
      if (*line == "focus in") focused = true;
      if (!id.empty() && focused) break;
    }
    if (id.empty() || !focused) return nullptr;
    return entry;
  }

  XSession x;
  TempDir home;
};

TEST_F(OverlayX11Test, FloatPlacedAboveNeverFocusedAndFollowing) {
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  ASSERT_EQ(x.run({"xrandr", "--setmonitor", "left", "1920/508x1080/286+0+0", "screen"}), 0);
  ASSERT_EQ(x.run({"xrandr", "--setmonitor", "right", "1920/508x1080/286+1920+0", "none"}), 0);

  const std::vector<std::string> env = probe_env();

  // A normal window with a text entry, holding the keyboard, under the
  // place where the button will sit.
  std::string entry_id;
  auto entry = focused_entry(env, entry_id);
  ASSERT_TRUE(entry) << "the entry window did not start with the keyboard";
  ASSERT_EQ(x.run({"xdotool", "windowmove", "--sync", entry_id, "1650", "480"}), 0);
  ASSERT_TRUE(
      testing::wait_until([&] { return active_window() == entry_id; }, kManagerAnswers, 50ms));

  ChildProcess probe({tool("overlay_probe"), (home / "config").string(), "right", "0.5"}, env,
                     true);
  auto line = probe.read_line(60s);
  ASSERT_EQ(line, "placed");
  std::string float_id;
  ASSERT_TRUE(testing::wait_until(
      [&] { return !(float_id = window_id("Talvoruna Float")).empty(); }, 10s, 50ms));
  // Right edge, half way down monitor one at scale 1.
  EXPECT_TRUE(window_reaches(float_id, {1848, 492})) << position(float_id).first;
  EXPECT_EQ(active_window(), entry_id) << "the button took the keyboard when it appeared";

  // Above the normal window, also after that window was raised and focused.
  EXPECT_GT(stacking_index(float_id), stacking_index(entry_id));
  ASSERT_EQ(x.run({"xdotool", "windowactivate", "--sync", entry_id}), 0);
  ASSERT_EQ(x.run({"xdotool", "windowraise", entry_id}), 0);
  std::this_thread::sleep_for(200ms);
  EXPECT_GT(stacking_index(float_id), stacking_index(entry_id));

  // A click on the button leaves the keyboard with the entry.
  ASSERT_EQ(x.run({"xdotool", "mousemove", "1880", "540", "click", "1"}), 0);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(active_window(), entry_id) << "a click on the button took the keyboard";

  // The bar: centred on monitor one, 144 below its top; wider, same centre.
  probe.write_line("island");
  ASSERT_EQ(probe.read_line(10s), "island");
  std::string island_id;
  ASSERT_TRUE(testing::wait_until(
      [&] { return !(island_id = window_id("Talvoruna Island")).empty(); }, 10s, 50ms));
  EXPECT_TRUE(window_reaches(island_id, {860, 144})) << position(island_id).first;
  probe.write_line("widen");
  ASSERT_EQ(probe.read_line(10s), "widened");
  EXPECT_TRUE(window_reaches(island_id, {810, 144})) << position(island_id).first;
  EXPECT_TRUE(testing::wait_until([&] { return x.window_facts("Talvoruna Island").width == 300; },
                                  5s, 50ms));
  EXPECT_EQ(active_window(), entry_id) << "the bar took the keyboard when it appeared";

  // Follow: the application in front moves to monitor two, the button too.
  probe.write_line("follow");
  const auto following = probe.read_line(10s);
  ASSERT_TRUE(following && following->rfind("following", 0) == 0);
  EXPECT_EQ(*following, "following 1920x1080+0+0@1.000000 1920x1080+1920+0@1.000000");
  ASSERT_EQ(x.run({"xdotool", "windowmove", "--sync", entry_id, "2400", "300"}), 0);
  EXPECT_TRUE(window_reaches(float_id, {3768, 492})) << position(float_id).first;
  EXPECT_EQ(active_window(), entry_id);

  // Nothing in front: the pointer's monitor decides.
  entry.reset();
  ASSERT_EQ(x.run({"xdotool", "mousemove", "200", "200"}), 0);
  EXPECT_TRUE(window_reaches(float_id, {1848, 492})) << position(float_id).first;
  ASSERT_EQ(x.run({"xdotool", "mousemove", "3000", "900"}), 0);
  EXPECT_TRUE(window_reaches(float_id, {3768, 492})) << position(float_id).first;

  probe.write_line("quit");
  EXPECT_EQ(probe.wait_exit(), 0);
}

TEST_F(OverlayX11Test, FloatHiddenForACallComesBackToItsPlace) {
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  ChildProcess probe({tool("overlay_probe"), (home / "config").string(), "right", "0.5"},
                     probe_env(), true);
  ASSERT_EQ(probe.read_line(60s), "placed");
  std::string float_id;
  ASSERT_TRUE(testing::wait_until(
      [&] { return !(float_id = window_id("Talvoruna Float")).empty(); }, 10s, 50ms));
  const auto map_state = [&] { return x.window_facts("Talvoruna Float").map_state; };
  const std::pair<int, int> right_middle{3768, 492};
  ASSERT_TRUE(window_reaches(float_id, right_middle)) << position(float_id).first;

  // The window manager places a window that is mapped again as it likes;
  // the button must not end where it put it.
  const struct {
    const char* hide;
    std::pair<int, int> back_at;
  } cases[] = {
      {"call", right_middle},
      // Placed anew and hidden before the window manager moved it there.
      {"place-and-call left 0.25", {8, 246}},
      {"place-and-call right 0.5", right_middle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hide);
    probe.write_line(c.hide);
    ASSERT_TRUE(probe.read_line(10s).has_value());
    ASSERT_TRUE(
        testing::wait_until([&] { return map_state() == "IsUnMapped"; }, kManagerAnswers, 50ms));
    probe.write_line("no call");
    ASSERT_EQ(probe.read_line(10s), "no call");
    ASSERT_TRUE(
        testing::wait_until([&] { return map_state() == "IsViewable"; }, kManagerAnswers, 50ms));
    EXPECT_TRUE(window_reaches(float_id, c.back_at))
        << position(float_id).first << "," << position(float_id).second;
  }

  probe.write_line("quit");
  EXPECT_EQ(probe.wait_exit(), 0);
}

// The first start: the button waits hidden, never placed, through the
// onboarding; when the onboarding ends it is placed and shown, and the tour
// starts beside it. It must come up at its edge, not where the window
// manager put the window when it was first mapped (the screen's centre).
TEST_F(OverlayX11Test, AfterTheOnboardingTheButtonComesUpAtItsEdge) {
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  ChildProcess probe(
      {tool("overlay_probe"), (home / "config").string(), "right", "0.5", "signed-out"},
      probe_env(), true);
  ASSERT_EQ(probe.read_line(60s), "placed");
  std::string float_id;
  ASSERT_TRUE(testing::wait_until(
      [&] { return !(float_id = window_id("Talvoruna Float")).empty(); }, 10s, 50ms));
  const auto map_state = [&] { return x.window_facts("Talvoruna Float").map_state; };
  ASSERT_TRUE(
      testing::wait_until([&] { return map_state() == "IsUnMapped"; }, kManagerAnswers, 50ms));
  probe.write_line("onboarded");
  ASSERT_EQ(probe.read_line(10s), "onboarded");
  ASSERT_TRUE(
      testing::wait_until([&] { return map_state() == "IsViewable"; }, kManagerAnswers, 50ms));
  EXPECT_TRUE(window_reaches(float_id, {3768, 492}))
      << position(float_id).first << "," << position(float_id).second;
  probe.write_line("quit");
  EXPECT_EQ(probe.wait_exit(), 0);
}

// What the screen shows in a rectangle, read from the root window (so no
// window's own visual matters): the count of pixels near each colour asked
// for, and the first pixel near the first colour, relative to the corner.
struct ScreenPatch {
  std::vector<int> counts;
  std::optional<std::pair<int, int>> first;
};

ScreenPatch look_at_screen(const std::string& display, int x, int y, int width, int height,
                           const std::vector<unsigned long>& colours) {
  ScreenPatch patch;
  patch.counts.assign(colours.size(), 0);
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return patch;
  XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), AllPlanes, ZPixmap);
  const auto near = [](unsigned long p, unsigned long c) {
    for (int shift : {16, 8, 0}) {
      const int a = static_cast<int>((p >> shift) & 0xff),
                b = static_cast<int>((c >> shift) & 0xff);
      if (std::abs(a - b) >= 24) return false;
    }
    return true;
  };
  for (int j = 0; img && j < height; ++j) {
    for (int i = 0; i < width; ++i) {
      const unsigned long p = XGetPixel(img, i, j);
      for (std::size_t k = 0; k < colours.size(); ++k) {
        if (!near(p, colours[k])) continue;
        ++patch.counts[k];
        if (k == 0 && !patch.first) patch.first = std::pair<int, int>{i, j};
      }
    }
  }
  if (img) XDestroyImage(img);
  XCloseDisplay(d);
  return patch;
}

// Without a compositing manager (openbox alone) nothing blends the
// button's transparent window with the desktop: the window is clipped to
// what its page draws, so the desktop shows around the button and a click
// beside the button reaches the window below.
TEST_F(OverlayX11Test, WithoutACompositorOnlyTheButtonIsDrawnAndClicksBesideItPassThrough) {
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  constexpr unsigned long kDesktop = 0x2E8B57, kBackdrop = 0x1C1C20;
  ASSERT_EQ(x.run({"xsetroot", "-solid", "#2E8B57"}), 0);
  const std::vector<std::string> env = probe_env();
  ChildProcess probe({tool("overlay_probe"), (home / "config").string(), "right", "0.5"}, env,
                     true);
  ASSERT_EQ(probe.read_line(60s), "placed");
  std::string float_id;
  ASSERT_TRUE(testing::wait_until(
      [&] { return !(float_id = window_id("Talvoruna Float")).empty(); }, 10s, 50ms));
  const std::pair<int, int> at{3768, 492};
  ASSERT_TRUE(window_reaches(float_id, at)) << position(float_id).first;

  // The button drawn, and the desktop around it: more than a third of the
  // window, where a black box would show none.
  ScreenPatch patch;
  const bool drawn = testing::wait_until(
      [&] {
        patch = look_at_screen(x.display(), at.first, at.second, 64, 96, {kDesktop, kBackdrop});
        return patch.counts[0] > 64 * 96 / 3 && patch.counts[1] > 400;
      },
      20s, 100ms);
  EXPECT_TRUE(drawn) << patch.counts[0] << " desktop and " << patch.counts[1]
                     << " button pixels in the button's window";
  ASSERT_TRUE(patch.first) << "no desktop pixel shows through the button's window";

  // A window below the button; another one holds the keyboard.
  std::string notes_id, other_id;
  auto notes = focused_entry(env, notes_id);
  ASSERT_TRUE(notes);
  ASSERT_EQ(x.run({"xdotool", "windowsize", "--sync", notes_id, "400", "300"}), 0);
  ASSERT_EQ(x.run({"xdotool", "windowmove", "--sync", notes_id, "3500", "400"}), 0);
  auto other = std::make_unique<ChildProcess>(
      std::vector<std::string>{tool("text_entry_window"), "Other"}, env, true);
  std::smatch m;
  while (auto line = other->read_line(20s)) {
    if (std::regex_match(*line, m, std::regex("ready ([0-9]+)"))) other_id = m[1].str();
    if (*line == "focus in" && !other_id.empty()) break;
  }
  ASSERT_FALSE(other_id.empty());
  ASSERT_TRUE(
      testing::wait_until([&] { return active_window() == other_id; }, kManagerAnswers, 50ms));
  EXPECT_GT(stacking_index(float_id), stacking_index(notes_id));

  // A click inside the button's window where it draws nothing.
  const int cx = at.first + patch.first->first, cy = at.second + patch.first->second;
  ASSERT_EQ(x.run({"xdotool", "mousemove", std::to_string(cx), std::to_string(cy), "click", "1"}),
            0);
  EXPECT_TRUE(
      testing::wait_until([&] { return active_window() == notes_id; }, kManagerAnswers, 50ms))
      << "the click beside the button at " << cx << "," << cy << " did not reach the window below";

  probe.write_line("quit");
  EXPECT_EQ(probe.wait_exit(), 0);
}

// The bar is an overlay that never takes the keyboard by itself; when its
// text box asks for the keyboard, the bar is made focusable and brought
// forward in one go. The window manager must hand it the keyboard at once:
// one that still reads the old "no input" hint refuses, the bar gets the
// keyboard only later, and the log says it could not.
TEST_F(OverlayX11Test, TheBarAskedForTypingTakesTheKeyboardFromTheWindowInFront) {
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  const std::vector<std::string> env = probe_env();
  std::string entry_id;
  auto entry = focused_entry(env, entry_id);
  ASSERT_TRUE(entry) << "the entry window did not start with the keyboard";
  ChildProcess probe({tool("overlay_probe"), (home / "config").string(), "right", "0.5"}, env,
                     true);
  ASSERT_EQ(probe.read_line(60s), "placed");
  probe.write_line("island");
  ASSERT_EQ(probe.read_line(10s), "island");
  std::string island_id;
  ASSERT_TRUE(testing::wait_until(
      [&] { return !(island_id = window_id("Talvoruna Island")).empty(); }, 10s, 50ms));
  ASSERT_TRUE(testing::wait_until(
      [&] { return x.window_facts("Talvoruna Island").map_state == "IsViewable"; }, kManagerAnswers,
      50ms));
  EXPECT_EQ(active_window(), entry_id) << "the bar took the keyboard when it appeared";

  probe.write_line("type");
  EXPECT_EQ(probe.read_line(10s), "[agent] text box has the keyboard");
  EXPECT_EQ(active_window(), island_id);

  probe.write_line("quit");
  EXPECT_EQ(probe.wait_exit(), 0);
}

}  // namespace
}  // namespace tv
