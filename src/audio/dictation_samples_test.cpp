/*
 * Checks the description's exact text, the pruning, the error of each writing step and the path
 * through the writer thread. The tests work on real files in temporary folders and look at what is
 * left there. Only the last one goes through the clock and the log; the others pass fixed stems,
 * which makes the order of age predictable.
 */
#include "audio/dictation_samples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "audio/audio_folders.h"
#include "platform/app_log.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

// Sets every field, so that a test can copy it and change just what it is about. The audio is no
// real Ogg stream; the writer stores the bytes as they are.
DictationSample sample() {
  DictationSample s;
  s.audio = "OggS...";
  s.text = "Hello there.";
  s.words_sent = {"Talvoruna", "Soniox"};
  s.engine = "groq";
  s.raw = "hello there";
  s.duration_secs = 2.5;
  return s;
}

TEST(DictationSamples, DescriptionFile) {
  EXPECT_EQ(dictation_sample_json(1700000000000, sample()),
            "{\n"
            "  \"duration_secs\": 2.5,\n"
            "  \"engine\": \"groq\",\n"
            "  \"raw\": \"hello there\",\n"
            "  \"text\": \"Hello there.\",\n"
            "  \"ts\": 1700000000000,\n"
            "  \"words_sent\": [\n"
            "    \"Talvoruna\",\n"
            "    \"Soniox\"\n"
            "  ]\n"
            "}");
  // The optional parts are taken away: each key must still appear, with null or an empty array as
  // its value.
  auto bare = sample();
  bare.raw.reset();
  bare.words_sent.clear();
  bare.duration_secs = std::nan("");
  bare.engine = "soniox";
  auto text = dictation_sample_json(5, bare);
  EXPECT_NE(text.find("\"duration_secs\": null"), std::string::npos) << text;
  EXPECT_NE(text.find("\"raw\": null"), std::string::npos);
  EXPECT_NE(text.find("\"words_sent\": []"), std::string::npos);
  // A whole number keeps its decimal point, so the field reads as a float in every description.
  bare.duration_secs = 3.0;
  EXPECT_NE(dictation_sample_json(5, bare).find("\"duration_secs\": 3.0"), std::string::npos);
}

TEST(DictationSamples, WritesThePairAndPrunesTheOldest) {
  testing::TempDir dir;
  auto folder = dir / "samples";
  // Stems 1 to 499 have audio only. With 500.json below, the folder holds exactly 500 stems, so
  // the next sample makes 501 and pushes out one.
  for (std::uint64_t i = 1; i <= 499; ++i)
    testing::write_text(folder / (std::to_string(i) + ".ogg"), "a");
  testing::write_text(folder / "500.json", "{}");  // a lone description counts
  // Never counted or touched: other names, signed, zero-padded or non-decimal stems.
  for (auto name : {"notes.txt", "abc.ogg", "+7.ogg", "0600.ogg", "12a.json", "0x10.ogg", "1.wav"})
    testing::write_text(folder / name, "x");

  auto kept = write_dictation_sample(folder, 10000000000000, sample());  // 14 digits: newest
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(*kept, 500u);
  // Stem 1 is the lowest number and goes; 2 is then the oldest left.
  EXPECT_FALSE(fs::exists(folder / "1.ogg"));
  EXPECT_TRUE(fs::exists(folder / "2.ogg"));
  EXPECT_EQ(testing::read_text(folder / "10000000000000.ogg"), "OggS...");
  EXPECT_TRUE(fs::exists(folder / "10000000000000.json"));
  // Here 1.wav stays although stem 1 was pruned, because only the .ogg and .json names are
  // deleted.
  for (auto name : {"notes.txt", "abc.ogg", "+7.ogg", "0600.ogg", "12a.json", "0x10.ogg", "1.wav"})
    EXPECT_TRUE(fs::exists(folder / name)) << name;

  // One more pushes out 2.ogg; a second pair under the same stem overwrites.
  ASSERT_EQ(*write_dictation_sample(folder, 10000000000001, sample()), 500u);
  EXPECT_FALSE(fs::exists(folder / "2.ogg"));
  auto again = sample();
  again.audio = "second";
  // The stem is already in the folder, so the count stays at 500 and nothing is pruned; 3.ogg
  // below proves it.
  ASSERT_EQ(*write_dictation_sample(folder, 10000000000001, again), 500u);
  EXPECT_EQ(testing::read_text(folder / "10000000000001.ogg"), "second");
  EXPECT_TRUE(fs::exists(folder / "3.ogg"));
}

TEST(DictationSamples, Failures) {
  testing::TempDir dir;
  testing::write_text(dir / "file", "x");
  // The parent is a regular file, so no folder can be made beneath it.
  auto r = write_dictation_sample(dir / "file/sub", 1, sample());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("create dir: ")) << r.error();

  // A file cannot be renamed over a folder, which makes the first of the two writes fail. The
  // description must then not be written.
  fs::create_directories(dir / "f/2.ogg");  // a folder where the audio goes
  auto a = write_dictation_sample(dir / "f", 2, sample());
  ASSERT_FALSE(a.ok());
  EXPECT_TRUE(a.error().starts_with("write audio: ")) << a.error();
  EXPECT_FALSE(fs::exists(dir / "f/2.json"));

  // The same obstacle at the second write: the audio is already in place and stays.
  fs::create_directories(dir / "g/3.json");
  auto j = write_dictation_sample(dir / "g", 3, sample());
  ASSERT_FALSE(j.ok());
  EXPECT_TRUE(j.error().starts_with("write json: ")) << j.error();
  EXPECT_TRUE(fs::exists(dir / "g/3.ogg"));
}

TEST(DictationSamples, WriterThreadKeepsAndLogs) {
  testing::TempDir dir;
  ::tv::testing::TestFolders folders{dir / "roaming", dir / "local"};
  start_sample_writer(sample(), dictation_samples_dir(folders));
  auto folder = dir / "roaming/com.talvoruna.desktop/dictation-samples";
  std::string log;
  // The thread is detached and cannot be joined, so the log is polled, for about two seconds at
  // most (200 times 10 ms).
  for (int i = 0; i < 200 && log.find("[samples] kept 1 (1 total)") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    log = testing::read_text(dir / "local/Talvoruna/Logs/talvoruna.log");
  }
  EXPECT_NE(log.find("[samples] kept 1 (1 total)"), std::string::npos) << log;
  std::size_t files = 0;
  for (auto& e : fs::directory_iterator(folder)) {
    (void)e;
    ++files;
  }
  // Just the pair: no temporary file may be left beside it.
  EXPECT_EQ(files, 2u);

  // Failure goes to the log with its reason.
  testing::write_text(dir / "roaming/com.talvoruna.desktop/dictation-samples-blocker", "");
  ::tv::testing::TestFolders broken{dir / "roaming/com.talvoruna.desktop/dictation-samples-blocker",
                                    dir / "local"};
  // Called directly, without the thread, so the log can be read right after it returns. The folder
  // would lie beneath a regular file and cannot be created.
  keep_dictation_sample(sample(), dictation_samples_dir(broken));
  log = testing::read_text(dir / "local/Talvoruna/Logs/talvoruna.log");
  EXPECT_NE(log.find("[samples] couldn't keep this dictation: create dir: "), std::string::npos)
      << log;
}

}  // namespace
}  // namespace tv
