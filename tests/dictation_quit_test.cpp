// A quit (SIGTERM) while the dictation key is held down is taken as the
// key's release: the recording stops, its audio is kept on disk (the pending
// file, or the journal for the next launch) and the program ends at once,
// without waiting for the key to come up. Runs the real program on a private
// X display, PulseAudio, session bus and fake service.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "fake_service/fake_service.h"
#include "support/program_home.h"
#include "support/program_world.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"
#include "support/x_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tv::testing;

namespace {

std::size_t quit_test_files_in(const fs::path& dir, const std::string& ext) {
  std::size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file() && it->path().extension() == ext) ++n;
  return n;
}

TEST(DictationQuit, AQuitWhileTheKeyIsHeldStopsKeepsTheRecordingAndEndsAtOnce) {
  ProgramWorld world;
  ASSERT_EQ(world.problem(), "") << "the desktop, the sound server or the keyring";
  XSession& x = world.x;
  // The service is slow: the quit must not wait for an upload either.
  FakeReply slow = FakeReply::json(200, R"({"success":true,"data":{"transcript":"never waited"}})");
  slow.delay = 20s;
  world.fake->on("POST", "/api/transcribe", slow);
  const ProgramHome& home = *world.home;
  const fs::path& config = home.config();
  const fs::path three = home.dir() / "three-seconds.wav";
  ASSERT_TRUE(make_spoken_wav(three, "words said before the quit, words said before the quit", 3));
  const fs::path log = home.log();
  auto log_has = [&](const std::string& line) {
    return read_text(log).find(line) != std::string::npos;
  };

  ChildProcess program({ProgramWorld::program()}, world.env(), false, ChildProcess::Env::kOnly);
  ASSERT_TRUE(eventually([&] { return log_has("[dictation-key] listener started"); }))
      << read_text(log);
  ASSERT_EQ(x.run({"xdotool", "keydown", "ctrl", "super"}), 0);
  ASSERT_TRUE(eventually([&] { return log_has("] started"); })) << read_text(log);
  ASSERT_TRUE(world.pulse->play(three));

  const auto quit_at = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
  // The key is still down: the program ends without its release.
  bool ended = eventually([&] { return !program.running(); }, 10s);
  const auto took = std::chrono::steady_clock::now() - quit_at;
  (void)x.run({"xdotool", "keyup", "super", "ctrl"});
  ASSERT_TRUE(ended) << read_text(log);
  program.wait_exit();
  std::cout << "[quit] the program ended "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms after SIGTERM\n";
  const std::string text = read_text(log);
  if (std::getenv("TV_QUIT_SHOW_LOG")) std::cout << text;
  EXPECT_NE(text.find("[rec #1] stopping"), std::string::npos) << text;
  // The recording is kept: its pending file, or its journal for the next launch.
  EXPECT_EQ(quit_test_files_in(config / "pending", ".ogg") +
                quit_test_files_in(config / "recordings", ".tvrj"),
            1u)
      << text;
}

}  // namespace
