// The program itself on a private X server: it shows its three declared
// windows (float visible, island and preview hidden) with the configured
// titles and sizes, logs its launch line once, a second start hands over and
// exits 0, and ending the program through its exit path runs the exit hook.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/settings.h"
#include "platform/system_facts.h"
#include "support/hostile_files.h"
#include "support/program_home.h"
#include "support/temp_dir.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using tv::testing::ChildProcess;
using tv::testing::XSession;

// The program's children get exactly the environment the test gives them.
constexpr auto kOnly = ChildProcess::Env::kOnly;

using tv::testing::eventually;

TEST(ProgramExit, SecondStartHandsOverAndTheExitPathRunsTheHook) {
  XSession x(XSession::Options{.width = 1280, .height = 800, .window_manager = false});
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  tv::testing::TempDir tmp;
  fs::create_directories(tmp / "run");
  chmod((tmp / "run").c_str(), 0700);
  const fs::path config = tmp / "config" / "com.talvoruna.desktop";
  tv::testing::write_text(config / "running", "2.12.2");
  tv::Settings stored = tv::default_settings();
  stored.hotkey = "F8";
  stored.recording_mode = tv::RecordingMode::PushToTalk;
  // This version ran here before: no first-launch reset.
  tv::testing::write_text(config / "fresh-start-2.0.4", "2.12.2");
  tv::testing::write_text(config / "config.json", tv::settings_to_pretty_json(stored));
  const fs::path log = tmp / "data" / "Talvoruna" / "Logs" / "talvoruna.log";

  const std::vector<std::string> env = tv::testing::bare_program_env(tmp.path());
  auto with_display = env;
  with_display.push_back("DISPLAY=" + x.display());
  const std::string exe = std::string(TALVORUNA_BINARY_DIR) + "/src/talvoruna";

  ChildProcess first({exe}, with_display, false, kOnly);
  const fs::path sock = tmp / "run" / "com.talvoruna.desktop" / "instance.sock";
  ASSERT_TRUE(eventually([&] { return fs::exists(sock); }));
  // No sound server runs for this test: an unknown state counts as not denied.
  const std::string launched = "[app] launched v2.12.2 on Linux " + tv::os_version() +
                               " (mic=granted accessibility=granted, hotkey=F8, "
                               "mode=PushToTalk, app_mode=stt)\n";
  ASSERT_TRUE(eventually([&] {
    return tv::testing::read_text(log).find(launched) != std::string::npos;
  })) << tv::testing::read_text(log);

  // The windows of the configuration exist before setup writes the launch
  // line: one X window each. Nobody is signed in, so the start-up hides the
  // floating button again (the onboarding window is shown instead); the
  // others are created but unmapped.
  struct Expected {
    std::string title;
    int width, height;
    std::string map_state;
  };
  for (const Expected& e : {Expected{"Talvoruna Float", 64, 96, "IsUnMapped"},
                            Expected{"Talvoruna Island", 200, 44, "IsUnMapped"},
                            Expected{"Talvoruna Preview", 460, 66, "IsUnMapped"}}) {
    tv::testing::WindowFacts f;
    EXPECT_TRUE(eventually(
        [&] {
          f = x.window_facts(e.title);
          return f.width == e.width && f.height == e.height && f.map_state == e.map_state;
        },
        std::chrono::seconds(10)))
        << e.title << ": " << f.width << "x" << f.height << " " << f.map_state;
    EXPECT_EQ(f.count, 1) << e.title;
  }

  // Second starts need no display: they hand over before any window exists.
  EXPECT_EQ(ChildProcess({exe, "talvoruna://open?page=history"}, env, false, kOnly).wait_exit(), 0);
  EXPECT_EQ(ChildProcess({exe}, env, false, kOnly).wait_exit(), 0);
  // The running instance answers on its main loop.
  ASSERT_TRUE(eventually([&] {
    return tv::testing::read_text(log).find("[app] second launch — showing the dashboard") !=
           std::string::npos;
  }));
  EXPECT_TRUE(fs::exists(config / "running"));

  ASSERT_EQ(kill(first.pid(), SIGTERM), 0);
  EXPECT_EQ(first.wait_exit(), 0);
  EXPECT_FALSE(fs::exists(config / "running")) << "the exit hook removes the running marker";
  EXPECT_FALSE(fs::exists(sock));
  auto text = tv::testing::read_text(log);
  auto first_line = text.find("showing the dashboard");
  EXPECT_EQ(text.find("showing the dashboard", first_line + 1), std::string::npos)
      << "only the start without a link opens the dashboard";
  EXPECT_EQ(text.find("[app] launched", text.find("[app] launched") + 1), std::string::npos)
      << "second starts write no launch line";
}

// The program on hostile ground: a config.json nested 100,000 levels deep
// (which used to crash every start) gives the defaults, the fallback is
// logged and the file is left as it was; and the program's own core-dump
// limit is 0, since it holds the sign-in token.
TEST(ProgramExit, StartsOverADeeplyNestedConfigAndDumpsNoCore) {
  XSession x(XSession::Options{.window_manager = false});
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  tv::testing::TempDir tmp;
  fs::create_directories(tmp / "run");
  chmod((tmp / "run").c_str(), 0700);
  const fs::path config = tmp / "config" / "com.talvoruna.desktop";
  const std::string deep = tv::testing::deeply_nested_json(100000);
  // This version ran here before: no first-launch reset.
  tv::testing::write_text(config / "fresh-start-2.0.4", "2.12.2");
  tv::testing::write_text(config / "config.json", deep);
  const fs::path log = tmp / "data" / "Talvoruna" / "Logs" / "talvoruna.log";
  const std::vector<std::string> env =
      tv::testing::bare_program_env(tmp.path(), {"DISPLAY=" + x.display()});
  const std::string exe = std::string(TALVORUNA_BINARY_DIR) + "/src/talvoruna";
  ChildProcess program({exe}, env, false, kOnly);
  ASSERT_TRUE(eventually([&] {
    return tv::testing::read_text(log).find("[app] launched") != std::string::npos;
  })) << tv::testing::read_text(log);
  EXPECT_TRUE(program.running());
  EXPECT_THAT(tv::testing::read_text(log),
              HasSubstr("[config] couldn't read settings, using defaults: Failed to parse config "
                        "JSON"));
  EXPECT_EQ(tv::testing::read_text(config / "config.json"), deep) << "the file is kept";

  const std::string limits =
      tv::testing::read_text("/proc/" + std::to_string(program.pid()) + "/limits");
  EXPECT_THAT(limits, ::testing::ContainsRegex("Max core file size +0 +0 +bytes")) << limits;

  ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
  EXPECT_EQ(program.wait_exit(), 0);
}

}  // namespace
