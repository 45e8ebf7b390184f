// The dictation key hook against a real X server: keys typed through XTest
// while another client holds global key grabs (Ctrl+Alt+D, Win+/), fed to
// the dictation key machine as the program does. A modifier let go while a
// grab is active must still count as let go, so that a lone Ctrl or Win tap
// afterwards starts nothing, and Ctrl+Win still starts a dictation.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dictation/key_machine.h"
#include "port/linux/x11_key_hook.h"
#include "support/x_session.h"

// Last: Xlib's macros (None, Status) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace tv {
namespace {

using namespace std::chrono_literals;
using testing::XSession;

// What the key machine made of the hook's events, and how many times the
// marker key came up (the end of each typed step).
struct Heard {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> presses;
  std::vector<std::string> answers;  // the answer keys' depths
  int markers = 0;
};

struct Key {
  KeySym sym;
  bool down;
};

class KeyHookX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    typist = XOpenDisplay(x.display().c_str());
    grabber = XOpenDisplay(x.display().c_str());
    ASSERT_TRUE(typist && grabber);
    int ev = 0, err = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(typist, &ev, &err, &major, &minor));
  }
  void TearDown() override {
    if (hook) hook->stop();
    if (typist) XCloseDisplay(typist);
    if (grabber) XCloseDisplay(grabber);
  }

  // The global shortcuts of another client, as the program's window host
  // takes them: passive grabs on the root window.
  void grab(KeySym sym, unsigned modifiers) {
    XGrabKey(grabber, XKeysymToKeycode(grabber, sym), modifiers, DefaultRootWindow(grabber), True,
             GrabModeAsync, GrabModeAsync);
    XSync(grabber, False);
  }

  void start_hook() {
    hook = port::native::make_x11_key_hook(x.display());
    marker = XKeysymToKeycode(typist, XK_F9);
    auto started = hook->start([this](const port::RawKeyEvent& e) {
      std::lock_guard lock(heard.mu);
      const auto out = machine.on_key(e, answer_keys);
      if (out.press) heard.presses.push_back(dictation::press_kind_name(*out.press));
      if (out.answer) heard.answers.push_back(*out.answer);
      if (e.keycode == marker && !e.down) ++heard.markers;
      heard.cv.notify_all();
    });
    ASSERT_TRUE(started) << started.error();
  }

  // Types the keys, then the marker key, and waits until the hook has seen
  // the marker come up: every event before it has been handled by then.
  void type(const std::vector<Key>& keys) {
    for (const Key& k : keys) {
      XTestFakeKeyEvent(typist, XKeysymToKeycode(typist, k.sym), k.down, CurrentTime);
      XSync(typist, False);
    }
    int seen = 0;
    {
      std::lock_guard lock(heard.mu);
      seen = heard.markers;
    }
    XTestFakeKeyEvent(typist, marker, True, CurrentTime);
    XTestFakeKeyEvent(typist, marker, False, CurrentTime);
    XSync(typist, False);
    std::unique_lock lock(heard.mu);
    ASSERT_TRUE(heard.cv.wait_for(lock, 10s, [&] { return heard.markers > seen; }))
        << "the hook did not see the marker key";
  }

  std::vector<std::string> presses() {
    std::lock_guard lock(heard.mu);
    return heard.presses;
  }
  std::vector<std::string> answers() {
    std::lock_guard lock(heard.mu);
    return std::exchange(heard.answers, {});
  }

  XSession x{XSession::Options{.window_manager = false}};
  Display* typist = nullptr;
  Display* grabber = nullptr;
  std::unique_ptr<port::KeyHook> hook;
  dictation::DictationKeyMachine machine;  // the hook thread's, behind heard.mu
  Heard heard;
  unsigned marker = 0;
  bool answer_keys = false;  // set before the hook starts
};

TEST_F(KeyHookX11Test, ModifiersLetGoDuringAGlobalGrabDoNotStayHeld) {
  grab(XK_d, ControlMask | Mod1Mask);
  grab(XK_slash, Mod4Mask);
  start_hook();

  // The modifier comes up before the shortcut's key, while its grab is on.
  const std::vector<Key> ctrl_alt_d = {{XK_Control_L, true},  {XK_Alt_L, true},  {XK_d, true},
                                       {XK_Control_L, false}, {XK_Alt_L, false}, {XK_d, false}};
  const std::vector<Key> win_slash = {
      {XK_Super_L, true}, {XK_slash, true}, {XK_Super_L, false}, {XK_slash, false}};
  const std::vector<Key> ctrl_tap = {{XK_Control_L, true}, {XK_Control_L, false}};
  const std::vector<Key> win_tap = {{XK_Super_L, true}, {XK_Super_L, false}};
  const struct {
    const char* what;
    const std::vector<Key>& keys;
  } steps[] = {
      {"Ctrl+Alt+D", ctrl_alt_d},         {"then a lone Win tap", win_tap},
      {"then a lone Ctrl tap", ctrl_tap}, {"Win+/", win_slash},
      {"then a lone Ctrl tap", ctrl_tap}, {"then a lone Win tap", win_tap},
      {"Ctrl+Alt+D again", ctrl_alt_d},   {"then a lone Ctrl tap", ctrl_tap},
      {"Win+/ again", win_slash},         {"then a lone Win tap", win_tap},
  };
  std::string so_far;
  for (const auto& step : steps) {
    so_far += std::string(so_far.empty() ? "" : ", ") + step.what;
    SCOPED_TRACE(so_far);
    type(step.keys);
    ASSERT_EQ(presses(), std::vector<std::string>{}) << "a press started with no Ctrl+Win";
  }

  // The real chord still starts, and stops when it is let go.
  type({{XK_Control_L, true}, {XK_Super_L, true}, {XK_Super_L, false}, {XK_Control_L, false}});
  EXPECT_EQ(presses(), (std::vector<std::string>{"PushToTalkStart", "PushToTalkStop"}));
}

// Super+Enter during a call asks for an answer however it is typed: as one
// chord by a tool (xdotool's "super+Return") or with Super held down first
// and Enter pressed by itself later, as a hand types it; with Shift, the
// fuller one. The answer keys are grabbed as the program grabs them.
TEST_F(KeyHookX11Test, SuperEnterAsksForAnAnswerAsOneChordAndWithSuperDownFirst) {
  answer_keys = true;
  start_hook();
  hook->set_answer_keys_grabbed(true);
  const struct {
    const char* what;
    std::vector<std::vector<std::string>> commands;
    std::vector<std::string> answers;
  } cases[] = {
      {"one chord", {{"xdotool", "key", "super+Return"}}, {"short"}},
      {"Super first",
       {{"xdotool", "keydown", "super"},
        {"xdotool", "key", "Return"},
        {"xdotool", "keyup", "super"}},
       {"short"}},
      {"Super held for two",
       {{"xdotool", "keydown", "super"},
        {"xdotool", "key", "Return", "Return"},
        {"xdotool", "keyup", "super"}},
       {"short", "short"}},
      {"one chord with Shift", {{"xdotool", "key", "super+shift+Return"}}, {"deep"}},
      {"Super and Shift first",
       {{"xdotool", "keydown", "super+shift"},
        {"xdotool", "key", "Return"},
        {"xdotool", "keyup", "super+shift"}},
       {"deep"}},
      {"Enter alone", {{"xdotool", "key", "Return"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& command : c.commands) ASSERT_EQ(x.run(command), 0);
    type({});
    EXPECT_EQ(answers(), c.answers);
  }
  EXPECT_EQ(presses(), std::vector<std::string>{}) << "Super+Enter started a dictation";
}

}  // namespace
}  // namespace tv
