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

#include "port/linux/linux_desktop.h"
#include "config/settings.h"
#include "fake_service/fake_service.h"
#include "account/token_store.h"
#include "port/credential_store.h"
#include "port/known_folders.h"
#include "support/hex_text.h"
#include "support/pulse_server.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/x_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tv::testing::ChildProcess;
using tv::testing::FakeReply;
using tv::testing::FakeService;
using tv::testing::PulseServer;
using tv::testing::XSession;

namespace {

template <class F>
bool eventually(F&& f, std::chrono::milliseconds limit = 20s) {
  return tv::testing::wait_until(f, limit, 50ms);
}

// The entry's text as the window last reported it.
std::string read_entry(ChildProcess& entry, std::string& last, std::chrono::milliseconds wait) {
  while (auto line = entry.read_line(wait)) {
    if (line->rfind("text ", 0) == 0) last = tv::testing::unhex(line->substr(5));
    wait = 10ms;
  }
  return last;
}

TEST(DictationEndToEnd, HoldCtrlSuperSpeakReleaseAndTheWordsArePasted) {
  XSession x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  PulseServer pulse;
  ASSERT_TRUE(pulse.running()) << pulse.start_error();
  tv::testing::start_secret_service();
  auto fake = FakeService::on_trusted_port();
  fake->on("POST", "/api/transcribe",
           FakeReply::json(200, R"({"success":true,"data":{"transcript":"hello from the test"}})"));

  tv::testing::TempDir tmp;
  fs::create_directories(tmp / "run");
  chmod((tmp / "run").c_str(), 0700);
  const fs::path config = tmp / "config" / "com.talvoruna.desktop";
  tv::Settings settings = tv::default_settings();
  settings.api_url = fake->base_url();
  // This version ran here before: no first-launch reset.
  tv::testing::write_text(config / "fresh-start-2.0.4", "2.12.2");
  tv::testing::write_text(config / "config.json", tv::settings_to_pretty_json(settings));
  {
    // The sign-in token in the keyring, and its marker, as a sign-in leaves them.
    tv::port::ScopedKnownFolders folders{tmp / "config", tmp / "data"};
    tv::port::ScopedCredentialStore store{tv::port::secret_service_store()};
    ASSERT_TRUE(tv::store_auth_token("e2e-header.e2e-payload.e2e-signature").ok());
  }

  // Two seconds of speech.
  const fs::path speech = tmp / "speech.wav", two = tmp / "two-seconds.wav";
  ASSERT_EQ(std::system(("espeak-ng -w '" + speech.string() +
                         "' 'hello from the test, hello from the test'")
                            .c_str()),
            0);
  ASSERT_EQ(
      std::system(
          ("sox '" + speech.string() + "' '" + two.string() + "' pad 0 2.5 trim 0 2").c_str()),
      0);

  std::vector<std::string> env = {
      "PATH=/usr/bin:/bin",
      "HOME=" + (tmp / "home").string(),
      "XDG_RUNTIME_DIR=" + (tmp / "run").string(),
      "XDG_CONFIG_HOME=" + (tmp / "config").string(),
      "XDG_DATA_HOME=" + (tmp / "data").string(),
      "DISPLAY=" + x.display(),
      "DBUS_SESSION_BUS_ADDRESS=" + tv::testing::session_bus_address(),
      "PULSE_SERVER=" + pulse.server(),
      "NO_AT_BRIDGE=1",
      "GTK_A11Y=none",
  };
  const auto webkit = tv::testing::webkit_child_env(tmp.path());
  env.insert(env.end(), webkit.begin(), webkit.end());
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);

  const fs::path log = tmp / "data" / "Talvoruna" / "Logs" / "talvoruna.log";
  const std::string exe = std::string(TALVORUNA_BINARY_DIR) + "/src/talvoruna";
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
  ASSERT_TRUE(pulse.play(two));
  ASSERT_EQ(x.run({"xdotool", "keyup", "super", "ctrl"}), 0);

  std::string text;
  ASSERT_TRUE(
      eventually([&] { return read_entry(entry, text, 50ms) == "hello from the test"; }, 30s))
      << "entry: '" << text << "'\n"
      << tv::testing::read_text(log);

  // One upload, an Ogg Opus file that opusinfo accepts.
  auto uploads = fake->requests_to("/api/transcribe");
  ASSERT_EQ(uploads.size(), 1u);
  std::string ogg;
  for (const auto& p : uploads[0].parts)
    if (p.name == "file") ogg = p.content;
  ASSERT_EQ(ogg.substr(0, 4), "OggS");
  tv::testing::write_text(tmp / "upload.ogg", ogg);
  EXPECT_EQ(std::system(("opusinfo '" + (tmp / "upload.ogg").string() + "' >/dev/null").c_str()),
            0);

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
