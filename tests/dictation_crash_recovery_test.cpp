// A dictation cut off by a crash is not lost: the program is killed with
// SIGKILL while the user speaks, and the next launch turns the recording's
// journal into a queued recording, sends it to the service, writes a
// history entry marked recovered and pastes nothing. Runs the real program
// twice on a private X display, PulseAudio, session bus and fake service.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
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

std::vector<fs::path> files_in(const fs::path& dir, const std::string& ext) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file() && it->path().extension() == ext) out.push_back(it->path());
  return out;
}

TEST(DictationCrashRecovery, KilledDuringARecordingIsRecoveredAtTheNextLaunch) {
  ProgramWorld world;
  ASSERT_EQ(world.problem(), "");
  XSession& x = world.x;
  FakeService* fake = world.fake.get();
  fake->on("POST", "/api/transcribe",
           FakeReply::json(
               200, R"({"success":true,"data":{"transcript":"words saved by the journal"}})"));

  const tv::testing::ProgramHome& home = *world.home;
  const tv::testing::TempDir& tmp = home.dir();
  const fs::path& config = home.config();
  const fs::path three = tmp / "three-seconds.wav";
  ASSERT_TRUE(tv::testing::make_spoken_wav(
      three, "words saved by the journal, words saved by the journal", 3));

  const std::vector<std::string> env = world.env();

  const fs::path log = home.log();
  const fs::path journals = config / "recordings";
  const std::string exe = ProgramWorld::program();
  ChildProcess entry(
      {std::string(TALVORUNA_BINARY_DIR) + "/tests/text_entry_window", "Dictation Target"}, env,
      true, ChildProcess::Env::kOnly);
  std::string entry_text;
  auto read_entry = [&](std::chrono::milliseconds wait) {
    while (auto line = entry.read_line(wait)) {
      if (line->rfind("text ", 0) == 0) entry_text = tv::testing::unhex(line->substr(5));
      wait = 10ms;
    }
    return entry_text;
  };

  {
    ChildProcess program({exe}, env, false, ChildProcess::Env::kOnly);
    ASSERT_TRUE(eventually([&] {
      return tv::testing::read_text(log).find("[dictation-key] listener started") !=
             std::string::npos;
    })) << tv::testing::read_text(log);
    ASSERT_EQ(x.run({"xdotool", "keydown", "ctrl", "super"}), 0);
    ASSERT_TRUE(eventually([&] { return !files_in(journals, ".tvrj").empty(); }))
        << tv::testing::read_text(log);
    std::thread player([&] { world.pulse->play(three); });
    // The kill must find sound in the journal: on a busy machine the first
    // packets can come well after the file (a journal without any is
    // rightly dropped at the next launch).
    const fs::path journal = files_in(journals, ".tvrj").front();
    const auto header_size = fs::file_size(journal);
    EXPECT_TRUE(eventually([&] {
      std::error_code ec;
      const auto size = fs::file_size(journal, ec);
      return !ec && size >= header_size + 1000;
    })) << tv::testing::read_text(log);
    std::this_thread::sleep_for(1800ms);  // in the middle of the three seconds
    ::kill(program.pid(), SIGKILL);
    program.wait_exit();
    player.join();
    (void)x.run({"xdotool", "keyup", "super", "ctrl"});
  }
  auto left = files_in(journals, ".tvrj");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(files_in(config / "pending", ".ogg").empty());
  fake->clear_requests();

  // The next launch, once the journal is older than the age rule's 10 s
  // (its time is set back instead of waiting).
  fs::last_write_time(left[0], fs::last_write_time(left[0]) - 15s);
  ChildProcess program({exe}, env, false, ChildProcess::Env::kOnly);
  ASSERT_TRUE(eventually(
      [&] {
        return tv::testing::read_text(log).find("[delivery] delivered saved recording") !=
               std::string::npos;
      },
      30s))
      << tv::testing::read_text(log);
  const std::string text = tv::testing::read_text(log);
  EXPECT_NE(text.find("[delivery] recovered unfinished recording: "), std::string::npos);
  EXPECT_TRUE(files_in(journals, ".tvrj").empty());
  ASSERT_TRUE(one_ogg_upload(*fake, tmp / "recovered.ogg"));
  ASSERT_TRUE(eventually([&] {
    return tv::testing::read_text(config / "history.json").find("words saved by the journal") !=
           std::string::npos;
  }));
  const std::string history = tv::testing::read_text(config / "history.json");
  EXPECT_NE(history.find("\"recovered\": true"), std::string::npos) << history;
  EXPECT_TRUE(files_in(config / "pending", ".ogg").empty());
  // Nothing pasted: the text goes only to the history.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(read_entry(50ms), "");
  EXPECT_EQ(text.find("done: pasted"), std::string::npos);
}

}  // namespace
