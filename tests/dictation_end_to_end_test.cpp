// The main road of the program, end to end: hold Ctrl+Super, speak, let go,
// and the words appear in the text entry in front. Runs the real program on
// a private X display (openbox), a private PulseAudio whose null sink's
// monitor is the microphone, a private session bus with a Secret Service
// holding the sign-in token, and the fake service answering the upload.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "account/token_store.h"
#include "config/settings.h"
#include "fake_service/fake_service.h"
#include "port/credential_store.h"
#include "port/linux/linux_desktop.h"
#include "support/hex_text.h"
#include "support/program_home.h"
#include "support/program_world.h"
#include "support/pulse_server.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/x_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tv::testing;

namespace {

// The entry's text as the window last reported it.
std::string read_entry(ChildProcess& entry, std::string& last, std::chrono::milliseconds wait) {
  while (auto line = entry.read_line(wait)) {
    if (line->rfind("text ", 0) == 0) last = tv::testing::unhex(line->substr(5));
    wait = 10ms;
  }
  return last;
}

TEST(DictationEndToEnd, HoldCtrlSuperSpeakReleaseAndTheWordsArePasted) {
  ProgramWorld world;
  ASSERT_EQ(world.problem(), "") << "the desktop, the sound server or the keyring";
  XSession& x = world.x;
  FakeService* fake = world.fake.get();
  fake->on("POST", "/api/transcribe",
           FakeReply::json(200, R"({"success":true,"data":{"transcript":"hello from the test"}})"));

  const tv::testing::ProgramHome& home = *world.home;
  const tv::testing::TempDir& tmp = home.dir();
  const fs::path& config = home.config();

  // Two seconds of speech.
  const fs::path two = tmp / "two-seconds.wav";
  ASSERT_TRUE(tv::testing::make_spoken_wav(two, "hello from the test, hello from the test", 2));

  const std::vector<std::string> env = world.env();

  const fs::path log = home.log();
  const std::string exe = ProgramWorld::program();
  ChildProcess program({exe}, env, false, ChildProcess::Env::kOnly);
  ASSERT_TRUE(eventually([&] {
    return tv::testing::read_text(log).find("[dictation-key] listener started (hold Ctrl+Win)") !=
           std::string::npos;
  })) << tv::testing::read_text(log);

  // The application the user types in, in front with the keyboard.
  ChildProcess entry(
      {std::string(TALVORUNA_BINARY_DIR) + "/tests/text_entry_window", "Dictation Target"}, env,
      true, ChildProcess::Env::kOnly);
  bool focused = false;
  while (auto line = entry.read_line(15s)) {
    if (*line == "focus in") {
      focused = true;
      break;
    }
  }
  ASSERT_TRUE(focused) << "the text entry never got the keyboard";

  ASSERT_EQ(x.run({"xdotool", "keydown", "ctrl", "super"}), 0);
  ASSERT_TRUE(eventually([&] {
    return tv::testing::read_text(log).find("] started") != std::string::npos;
  })) << tv::testing::read_text(log);
  ASSERT_TRUE(world.pulse->play(two));
  ASSERT_EQ(x.run({"xdotool", "keyup", "super", "ctrl"}), 0);

  std::string text;
  ASSERT_TRUE(
      eventually([&] { return read_entry(entry, text, 50ms) == "hello from the test"; }, 30s))
      << "entry: '" << text << "'\n"
      << tv::testing::read_text(log);

  // One upload, an Ogg Opus file that opusinfo accepts.
  ASSERT_TRUE(one_ogg_upload(*fake, tmp / "upload.ogg"));

  // The history has the entry; the pending folder is empty again.
  EXPECT_TRUE(eventually([&] {
    return tv::testing::read_text(config / "history.json").find("hello from the test") !=
           std::string::npos;
  }));
  EXPECT_TRUE(fs::is_empty(config / "pending"));
  EXPECT_TRUE(eventually([&] {
    return tv::testing::read_text(log).find("[rec #1] done: pasted") != std::string::npos;
  })) << tv::testing::read_text(log);
  EXPECT_NE(tv::testing::read_text(log).find("[press #1] PushToTalkStart from FnKey"),
            std::string::npos);
}

}  // namespace
