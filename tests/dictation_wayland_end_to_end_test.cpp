// The main road of the program on a Wayland desktop, end to end: a key
// binding of the compositor (headless sway) presses and lets go of the
// dictation key in the running program through its key links, the words
// spoken meanwhile (a PulseAudio null sink's monitor is the microphone) are
// transcribed by the fake service, and the text is pasted by the program's
// own virtual keyboard into the native Wayland window in front, read back
// from that window. The program's own windows are native Wayland surfaces
// there (the compositor offers the layer shell).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fake_service/fake_service.h"
#include "port/keystrokes.h"
#include "port/linux/linux_desktop.h"
#include "support/program_home.h"
#include "support/program_world.h"
#include "support/pulse_server.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/wayland_session.h"
#include "support/wayland_target.h"
#include "support/x_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tv::testing;

namespace {

bool log_has(const fs::path& log, const std::string& text) {
  return read_text(log).find(text) != std::string::npos;
}

// One held dictation on headless sway into a text entry of GTK's
// `backend`: "wayland" (a native window) or "x11" (on XWayland).
void dictate_into_window_of(const std::string& backend) {
  PulseServer pulse;
  ASSERT_TRUE(pulse.running()) << pulse.start_error();
  start_secret_service();
  auto fake = FakeService::on_trusted_port();
  ASSERT_TRUE(fake) << FakeService::kTrustedPortTaken;
  fake->on("POST", "/api/transcribe",
           FakeReply::json(200, R"({"success":true,"data":{"transcript":"hello from wayland"}})"));
  ProgramHome home(fake->base_url());
  const fs::path two = home.dir() / "two-seconds.wav";
  ASSERT_TRUE(make_spoken_wav(two, "hello from the test, hello from the test", 2));

  // The compositor's key bindings: the press starts the program with its
  // key link, the release runs the key helper;
  // the program's environment is only known once the compositor runs, so
  // the script reads it from a file written below.
  const fs::path env_file = home.dir() / "binding-env";
  const fs::path script = home.dir() / "talvoruna-binding";
  write_text(script, "#!/bin/sh\nexec env -i $(cat '" + env_file.string() + "') '" +
                         ProgramWorld::program() + "' \"$@\"\n");
  ::chmod(script.c_str(), 0755);
  // The key helper a user binds for speed hands over the same links.
  const fs::path helper = home.dir() / "talvoruna-key-binding";
  write_text(helper, "#!/bin/sh\nexec env -i $(cat '" + env_file.string() + "') '" +
                         std::string(TALVORUNA_BINARY_DIR) + "/src/talvoruna-key' \"$@\"\n");
  ::chmod(helper.c_str(), 0755);
  WaylandSession::Options options;
  options.config = {
      "bindsym --no-repeat Ctrl+j exec '" + script.string() + "' talvoruna://key/dictation-down",
      "bindsym --release Ctrl+j exec '" + helper.string() + "' dictation-up",
  };
  WaylandSession wl(options);
  ASSERT_EQ(wl.problem(), "");

  std::vector<std::string> extra = wl.env();
  extra.push_back("PULSE_SERVER=" + pulse.server());
  const std::vector<std::string> env = home.env(wl.x_display(), extra);
  std::string env_text;
  for (const auto& kv : env) env_text += kv + "\n";
  write_text(env_file, env_text);

  const fs::path log = home.log();
  ChildProcess program({ProgramWorld::program()}, env, false, ChildProcess::Env::kOnly);
  ASSERT_TRUE(eventually([&] {
    return log_has(log, "[dictation-key] listener started (hold Ctrl+Win)");
  })) << read_text(log);
  // The launch line says where each facility comes from.
  EXPECT_TRUE(log_has(log,
                      " desktop=wayland(keys=compositor-binding+xwayland, paste=virtual-keyboard, "
                      "clipboard=data-control, windows=xwayland)\n"))
      << read_text(log);

  // The user's keyboard (the headless compositor has none of its own, and
  // without one no window gets the keyboard focus).
  auto keyboard = tv::port::native::wayland_virtual_keyboard_source(wl.socket());
  ASSERT_TRUE(keyboard);
  auto keys = keyboard->create();
  ASSERT_TRUE(keys);

  // The application the user types in, in front.
  WaylandTextEntry entry(wl, "Dictation Target", backend);
  ASSERT_TRUE(entry.wait_focus()) << wl.log();
  if (backend == "wayland") {
    ASSERT_TRUE(eventually([&] { return wl.focused_app() == "text_entry_window"; }));
  }

  // Ctrl+J held through the compositor's binding.
  ASSERT_TRUE((*keys)->key_down(tv::port::Key::control()));
  ASSERT_TRUE((*keys)->key_down(tv::port::Key::typing(U'j')));
  ASSERT_TRUE(eventually([&] { return log_has(log, "] started"); })) << read_text(log);
  ASSERT_TRUE(pulse.play(two));
  // The preview strip and the button as the user sees them while speaking
  // (kept in the build folder for a look).
  const fs::path shots = fs::path(TALVORUNA_BINARY_DIR) / "tests" / "screenshots" / "wayland";
  fs::create_directories(shots);
  EXPECT_EQ(wl.screenshot(shots / ("dictation-into-" + backend + "-window.png")), 0);
  ASSERT_TRUE((*keys)->key_up(tv::port::Key::typing(U'j')));
  ASSERT_TRUE((*keys)->key_up(tv::port::Key::control()));

  EXPECT_EQ(entry.wait_text("hello from wayland", 30s), "hello from wayland")
      << read_text(log) << "\nfocused: " << wl.focused_app();
  EXPECT_TRUE(eventually([&] { return log_has(log, "[rec #1] done: pasted"); })) << read_text(log);
  EXPECT_TRUE(log_has(log, "[press #1] PushToTalkStart from FnKey")) << read_text(log);
  // The session bus has no shortcuts portal: said once, and the bindings
  // still work.
  EXPECT_TRUE(log_has(log, "[dictation-key] shortcuts portal: not offered (")) << read_text(log);
  ASSERT_TRUE(one_ogg_upload(*fake, home.dir() / "upload.ogg"));

  // The dashboard by its shortcut's binding: an ordinary toplevel of the
  // compositor (sway tiles it), drawn natively.
  if (backend == "wayland") {
    ChildProcess open_dashboard({helper.string(), "dashboard"}, {});
    EXPECT_EQ(open_dashboard.wait_exit(), 0);
    EXPECT_TRUE(eventually([&] { return wl.focused_title() == "Talvoruna"; })) << read_text(log);
    std::this_thread::sleep_for(2s);  // its page paints
    EXPECT_EQ(wl.screenshot(shots / "dashboard-on-sway.png"), 0);
  }
}

TEST(DictationWaylandEndToEnd, ACompositorBindingHeldSpeaksIntoTheNativeWaylandWindow) {
  dictate_into_window_of("wayland");
}

// The same dictation still reaches an X11 application under XWayland.
TEST(DictationWaylandEndToEnd, ACompositorBindingHeldSpeaksIntoAnXWaylandWindow) {
  dictate_into_window_of("x11");
}

}  // namespace
