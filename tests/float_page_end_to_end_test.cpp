// The floating button in the real program: its window shows the page (the
// button is drawn, not a blank window) and a click on the button reaches
// the back-end as a press from the floating button. Runs the real program
// on a private X display with a private session bus holding the sign-in
// token and the fake service answering the account read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "account/token_store.h"
#include "config/settings.h"
#include "fake_service/fake_service.h"
#include "port/credential_store.h"
#include "port/linux/linux_desktop.h"
#include "support/program_home.h"
#include "support/program_world.h"
#include "support/session_bus.h"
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

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tv::testing;

namespace {

struct Shot {
  int width = 0, height = 0;
  int brand = 0;     // pixels of the voice ball's brand colour
  int backdrop = 0;  // pixels of the dark backdrop
  int red = 0;       // pixels of the recording red
};

bool near(unsigned long pixel, int r, int g, int b) {
  const int pr = static_cast<int>((pixel >> 16) & 0xff), pg = static_cast<int>((pixel >> 8) & 0xff),
            pb = static_cast<int>(pixel & 0xff);
  return std::abs(pr - r) < 24 && std::abs(pg - g) < 24 && std::abs(pb - b) < 24;
}

// What the screen shows where the window is (read from the root window, so
// the window's own visual does not matter).
Shot screenshot(const std::string& display, unsigned long window) {
  Shot s;
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return s;
  XWindowAttributes a{};
  int x = 0, y = 0;
  Window child = 0;
  if (XGetWindowAttributes(d, window, &a) &&
      XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child)) {
    XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (img) {
      s.width = a.width;
      s.height = a.height;
      for (int j = 0; j < a.height; ++j)
        for (int i = 0; i < a.width; ++i) {
          const unsigned long p = XGetPixel(img, i, j);
          if (near(p, 0xC9, 0x4A, 0x15)) ++s.brand;
          if (near(p, 0x1C, 0x1C, 0x20)) ++s.backdrop;
          if (near(p, 0xEF, 0x44, 0x44)) ++s.red;
        }
      XDestroyImage(img);
    }
  }
  XCloseDisplay(d);
  return s;
}

TEST(FloatPageEndToEnd, TheButtonIsDrawnInItsWindowAndAClickReachesTheBackEnd) {
  ProgramWorld world(false);
  ASSERT_EQ(world.problem(), "");
  XSession& x = world.x;
  world.fake->on("GET", "/api/auth/me",
                 FakeReply::json(200, R"({"data":{"email":"e2e@example.test"}})"));
  const std::vector<std::string> env = world.env();
  const fs::path log = world.home->log();
  const std::string exe = ProgramWorld::program();
  ChildProcess program({exe}, env, false, ChildProcess::Env::kOnly);

  const bool shown =
      eventually([&] { return x.window_facts("Talvoruna Float").map_state == "IsViewable"; }, 30s);
  ASSERT_TRUE(shown) << "the floating button was never shown\n" << tv::testing::read_text(log);

  const std::string ids =
      tv::testing::capture_output({"xdotool", "search", "--name", "^Talvoruna Float$"}, x.env());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(ids, m, std::regex("([0-9]+)"))) << ids;
  const unsigned long window = std::stoul(m[1].str());

  // The page draws the dark backdrop and the brand-coloured voice ball.
  Shot shot;
  ASSERT_TRUE(eventually(
      [&] {
        shot = screenshot(x.display(), window);
        return shot.brand > 200 && shot.backdrop > 100;
      },
      30s))
      << "window " << shot.width << "x" << shot.height << ": " << shot.brand << " brand pixels, "
      << shot.backdrop << " backdrop pixels\n"
      << tv::testing::read_text(log);

  // A click on the voice ball (centred 32 px in, 35 px down in the 96 px
  // band): the page takes it (the ball turns to the recording red while the
  // start is on its way) and sends it to the back-end.
  ASSERT_EQ(
      x.run({"xdotool", "mousemove", "--window", std::to_string(window), "32", "35", "click", "1"}),
      0);
  EXPECT_TRUE(eventually(
      [&] {
        shot = screenshot(x.display(), window);
        return shot.red > 200;
      },
      2500ms))
      << "the ball never showed the recording look: " << shot.red << " red pixels";
  const bool pressed = eventually(
      [&] { return tv::testing::read_text(log).find("from FloatIcon") != std::string::npos; });
  EXPECT_TRUE(pressed) << "the back-end never took the click as a press\n"
                       << tv::testing::read_text(log);
}

}  // namespace
