/*
 * Puts the settings write path under stress from three sides: several threads sharing one service,
 * nested writers on one thread, and a separate process killed in the middle of its save loop. In
 * the threaded tests a reader polls config.json directly, past the service, so it sees what the
 * writers leave there at that instant. Those tests join the writers first, then raise done, then
 * join the reader, and judge the counters last.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "config/settings_store.h"
#include "platform/app_log.h"
#include "runtime/strict_json.h"
#include "support/profile_home.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"
#include "support/x_session.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

// The ProfileHome base is constructed before the members, so folder is ready when settings is
// initialised from it.
class SettingsWritersTest : public ::testing::Test, protected testing::ProfileHome {
 protected:
  SettingsService settings{folder};
  fs::path config_file() const { return folder / "config.json"; }
  std::string log_text() const { return log(); }
};

// The string key each writer thread owns.
std::string Settings::*const kOwnedKeys[] = {
    &Settings::language,  &Settings::hotkey,         &Settings::float_edge,
    &Settings::bar_glass, &Settings::stt_engine,     &Settings::extension_store_url,
    &Settings::app_mode,  &Settings::last_call_mode,
};

TEST_F(SettingsWritersTest, ConcurrentWritersLoseNothingAndFileAlwaysParses) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  // Seeding does two jobs: round 0 expects to find "0", and the file exists before the reader
  // starts, so even an empty read may count as torn here.
  ASSERT_TRUE(settings
                  .update([](Settings& s) {
                    for (auto key : kOwnedKeys) s.*key = "0";
                  })
                  .ok());

  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      auto text = testing::read_text(config_file());
      if (!settings_from_json_text(text).ok()) ++torn;
      ++reads;
    }
  });

  std::atomic<int> lost{0}, failed{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      // One key per thread: kThreads must not exceed the entries of kOwnedKeys, or t would index
      // past the array.
      auto key = kOwnedKeys[t];
      for (int round = 0; round < kRounds; ++round) {
        auto st = settings.update([&](Settings& s) {
          // Finding anything but this thread's last value means another writer saved a record
          // loaded before it. After round 3 the key holds "4", and round 4 must find "4"; a stale
          // save would bring back "3".
          if (s.*key != std::to_string(round)) ++lost;
          s.*key = std::to_string(round + 1);
        });
        if (!st) ++failed;
      }
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  reader.join();

  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(lost.load(), 0);
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
  auto final = settings.load();
  for (auto key : kOwnedKeys) EXPECT_EQ(final.*key, std::to_string(kRounds));
  // Catches a load inside an update that failed and quietly went on from the defaults.
  EXPECT_EQ(log_text().find("couldn't read settings"), std::string::npos);
  EXPECT_FALSE(fs::exists(config_file().parent_path() / "config.json.tmp"));
}

TEST_F(SettingsWritersTest, PlainSavesNeverInterleaveInTheTemporaryFile) {
  // Writers that only save (no load) still share config.json.tmp; each save
  // must land whole. Large records make an interleaving visible.
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      auto text = testing::read_text(config_file());
      // Nothing seeds the file in this test, so an empty read before the first save is not counted
      // as torn.
      if (!text.empty() && !settings_from_json_text(text).ok()) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([this, t] {
      // The four threads hold 150, 170, 190 and 210 words, so their records differ in length as
      // well as content.
      Settings s;
      for (int i = 0; i < 150 + 20 * t; ++i)
        s.custom_words.push_back("t" + std::to_string(t) + "w" + std::to_string(i));
      for (int round = 0; round < 50; ++round) ASSERT_TRUE(settings.save(s).ok());
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_TRUE(settings_from_json_text(testing::read_text(config_file())).ok());
}

TEST_F(SettingsWritersTest, NestedWriterOnTheSameThreadKeepsBothChanges) {
  // The callback calls update on the same service while the outer update is still running, so the
  // write lock must be re-entrant for its thread, and both callbacks must work on one shared
  // record. With separate copies, the outer save would wipe out ghost_mode.
  auto st = settings.update([this](Settings& outer) {
    outer.app_mode = "ai_paste";
    auto inner = settings.update([](Settings& s) {
      EXPECT_EQ(s.app_mode, "ai_paste") << "the inner writer sees the outer's record";
      s.ghost_mode = true;
    });
    EXPECT_TRUE(inner.ok());
    EXPECT_TRUE(outer.ghost_mode);
    // The inner change is already on disk.
    EXPECT_TRUE(settings.load().ghost_mode);
    outer.ghost_before_agent = false;
  });
  ASSERT_TRUE(st.ok());
  auto s = settings.load();
  EXPECT_EQ(s.app_mode, "ai_paste");
  EXPECT_TRUE(s.ghost_mode);
  // The field is optional; comparing with false also rejects an empty value.
  EXPECT_EQ(s.ghost_before_agent, false);

  // A writer holding the lock around its own load and save.
  {
    auto lock = settings.write_lock();
    auto loaded = settings.load();
    loaded.bar_glass = "warm";
    ASSERT_TRUE(settings.save(loaded).ok());
    ASSERT_TRUE(settings.update([](Settings& x) { x.hotkey = "F9"; }).ok());
  }
  s = settings.load();
  EXPECT_EQ(s.bar_glass, "warm");
  EXPECT_EQ(s.hotkey, "F9");
}

TEST_F(SettingsWritersTest, KilledWriterLeavesOldOrNewFileNeverATornOne) {
  const std::string tool = std::string(TALVORUNA_BINARY_DIR) + "/tests/settings_save_loop";
  ASSERT_TRUE(fs::exists(tool)) << tool;
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 30'000);
  unsigned long last = 0;
  for (int round = 0; round < 25; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // execl returns only on failure; _exit then ends the child without running the test program's
    // exit handlers.
    if (pid == 0) {
      const std::string roaming = (dir / "roaming").string(), local = (dir / "local").string();
      ::execl(tool.c_str(), tool.c_str(), roaming.c_str(), local.c_str(), nullptr);
      ::_exit(127);
    }
    // Let it get going (the first round waits for the first file), then kill
    // it at a random moment of its loop.
    testing::wait_until([&] { return fs::exists(config_file()); }, std::chrono::milliseconds(2000),
                        std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    // Reaping the child before reading ensures that it can no longer change the file.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: " << status;

    const std::string text = testing::read_text(config_file());
    auto record = settings_from_json_text(text);
    ASSERT_TRUE(record.ok()) << "round " << round << ": " << record.error();
    ASSERT_EQ(record->custom_words.size(), 200u);
    const unsigned long n = std::stoul(record->language);
    // All words must carry the number in language: for 37 each needs "-37-", and the dashes keep
    // 137 from matching.
    for (const auto& w : record->custom_words)
      ASSERT_NE(w.find("-" + std::to_string(n) + "-"), std::string::npos) << "mixed record";
    // Equal is allowed: a child killed before its first save leaves the previous round's file.
    EXPECT_GE(n, last) << "the file went back to an older record";
    last = n;
  }
  // The writer made progress; how much depends on the machine's load.
  EXPECT_GT(last, 0u);
  EXPECT_EQ(log_text().find("couldn't read settings"), std::string::npos);
}

}  // namespace
}  // namespace tv
