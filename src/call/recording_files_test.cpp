/*
 * Pins down the rules for ids and file names, the exact bytes of meta.json and the fields of the
 * WAV header. The id and name tests feed good and bad strings to the path helpers. The record
 * tests write to a temporary directory and read back through the same functions, and also plant
 * broken files that the reader must turn down. The header tests decode the bytes again with a
 * small reader of their own, so they don't lean on the code that wrote them.
 */
#include "call/recording_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "support/recording_test_support.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"

namespace tv::call {
namespace {

namespace fs = std::filesystem;

using test::meta_of;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Walks from the highest byte down, so 24 FA 00 00 gives 0xFA24 = 64036. The cast to unsigned char
// matters: where char is signed, a byte such as 0xFF would otherwise spread its sign over the
// whole value.
std::uint32_t u32_at(const std::array<char, kWavHeaderBytes>& h, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(h[at + i]);
  return v;
}

TEST(RecordingIds, CleanFormAndTheIdRule) {
  EXPECT_EQ(clean_recording_id("a.b/c\\d e_f-9"), "abcde_f-9");
  EXPECT_EQ(clean_recording_id("..."), "");
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {{"abc_DEF-123", true}, {std::string(64, 'x'), true},
               {"", false},           {std::string(65, 'x'), false},
               {"a.b", false},        {"a/b", false},
               {"a\\b", false},       {"a b", false},
               {"..", false},         {"caf\xc3\xa9", false}};
  TempDir dir;
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_recording_id(c.id), c.valid) << c.id;
    // The folder lookup must agree with the id rule case by case, so an id can't pass one and fail
    // the other.
    auto folder = recording_folder(dir.path(), c.id);
    EXPECT_EQ(folder.has_value(), c.valid) << c.id;
    if (folder) {
      EXPECT_EQ(*folder, dir.path() / c.id);
    }
  }
  EXPECT_FALSE(recording_folder(std::nullopt, "abc")) << "no recordings folder";

  write_text(dir / "has" / "meta.json", "{}");
  // Here meta.json is itself a folder: the name exists, but it is not a regular file.
  std::filesystem::create_directories(dir / "dir" / "meta.json");
  EXPECT_TRUE(recording_meta_file(dir.path(), "has"));
  EXPECT_FALSE(recording_meta_file(dir.path(), "dir"));
  EXPECT_FALSE(recording_meta_file(dir.path(), "none"));
  // "h.as" would clean to "has", which does have a record, so false here shows that the id was
  // refused as it stands.
  EXPECT_FALSE(recording_meta_file(dir.path(), "h.as"));
}

TEST(RecordingIds, RecordingsFolderFollowsTheRoamingFolder) {
  TempDir dir;
  {
    ::tv::testing::TestFolders folders{dir / "roaming", dir / "local"};
    EXPECT_EQ(recordings_dir(folders), dir / "roaming" / "com.talvoruna.desktop" / "recordings");
  }
  // Default-made folders name no roaming folder, so there is no path to build on.
  EXPECT_FALSE(recordings_dir(AppFolders{}).has_value());
}

TEST(RecordingIds, PlainFileNamesOnly) {
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "/etc/passwd"})
    EXPECT_FALSE(plain_file_name(std::string(bad))) << bad;
  // The length of 3 is given because the string would otherwise end at the NUL and arrive as a
  // harmless "a".
  EXPECT_FALSE(plain_file_name(std::string("a\0b", 3)));
  EXPECT_FALSE(plain_file_name(std::nullopt));
  EXPECT_EQ(plain_file_name(std::string("recording.wav")), "recording.wav");
}

TEST(RecordingIds, RejoinTakesTheFirstFreePart) {
  TempDir dir;
  EXPECT_EQ(rejoin_recording_id(dir.path(), "s1"), "s1-2");
  fs::create_directories(dir / "s1-2");
  write_text(dir / "s1-3", "a plain file counts too");
  EXPECT_EQ(rejoin_recording_id(dir.path(), "s1"), "s1-4");
  // Fills all 998 names from 2 to 999, so the search has to run on to 1000.
  for (int n = 2; n <= 999; ++n) fs::create_directories(dir / ("s2-" + std::to_string(n)));
  EXPECT_EQ(rejoin_recording_id(dir.path(), "s2"), "s2-1000");
  // An existing part 1000 is never reused: its tracks would be truncated.
  fs::create_directories(dir / "s2-1000");
  EXPECT_EQ(rejoin_recording_id(dir.path(), "s2"), "s2-1001");
}

TEST(RecordingMetaFile, ExactBytesOfAFreshRecord) {
  RecordingMeta m;
  m.id = "sess-1";
  m.mode = "meeting";
  m.started_at_ms = 1700000000123;
  m.status = "recording";
  // Compared byte by byte, since key order, indentation and the lack of a final newline are part
  // of the format. A missing `file` is written as null, while the optional keys that are not set
  // are left out.
  EXPECT_EQ(encode_recording_meta(m),
            "{\n"
            "  \"id\": \"sess-1\",\n"
            "  \"mode\": \"meeting\",\n"
            "  \"started_at_ms\": 1700000000123,\n"
            "  \"duration_secs\": 0,\n"
            "  \"status\": \"recording\",\n"
            "  \"file\": null,\n"
            "  \"size_bytes\": 0\n"
            "}");
  m.file = "recording.wav";
  m.needs_recovery = "not-saved";
  m.transcript_file = "transcript.txt";
  m.cloud = "saved";
  EXPECT_EQ(encode_recording_meta(m),
            "{\n  \"id\": \"sess-1\",\n  \"mode\": \"meeting\",\n  \"started_at_ms\": "
            "1700000000123,\n  \"duration_secs\": 0,\n  \"status\": \"recording\",\n  \"file\": "
            "\"recording.wav\",\n  \"size_bytes\": 0,\n  \"needs_recovery\": \"not-saved\",\n  "
            "\"transcript_file\": \"transcript.txt\",\n  \"cloud\": \"saved\"\n}");

  TempDir dir;
  fs::create_directories(dir / "r");
  ASSERT_TRUE(write_recording_meta(dir / "r", m));
  EXPECT_EQ(read_text(dir / "r" / "meta.json"), encode_recording_meta(m));
  // The record has to survive the round trip with its optional fields set.
  EXPECT_EQ(read_recording_meta(dir / "r"), m);
  EXPECT_FALSE(write_recording_meta(dir / "gone", m)) << "a deleted folder is not made again";
  EXPECT_FALSE(fs::exists(dir / "gone"));
}

TEST(RecordingMetaFile, ReadRefusesWhatIsNotAWholeRecord) {
  // The fields shared by all cases, without braces, so each case adds only the part that makes it
  // readable or not. An unknown key is let through; a duplicated one is not.
  const std::string base =
      R"("id":"a","mode":"m","started_at_ms":1,"duration_secs":2,"status":"ready")";
  struct Case {
    const char* what;
    std::string text;
    bool readable;
  } cases[] = {
      {"complete", "{" + base + R"(,"file":"recording.wav","size_bytes":3})", true},
      {"without file", "{" + base + R"(,"size_bytes":3})", true},
      {"unknown key", "{" + base + R"(,"size_bytes":3,"extra":[1]})", true},
      {"without size_bytes", "{" + base + R"(,"file":null})", false},
      {"duplicated key", "{" + base + R"(,"size_bytes":3,"size_bytes":4})", false},
      {"wrong type", "{" + base + R"(,"size_bytes":"3"})", false},
      {"negative", "{" + base + R"(,"size_bytes":-3})", false},
      {"text after", "{" + base + R"(,"size_bytes":3} x)", false},
      {"byte-order mark", "\xef\xbb\xbf{" + base + R"(,"size_bytes":3})", false},
      {"not an object", "[1]", false},
      {"too large", "{" + base + R"(,"size_bytes":3,"pad":")" + std::string(70000, 'x') + "\"}",
       false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    fs::path folder = dir / c.what;
    // Each case gets a folder named after it; the one called "complete" is used again below as the
    // target of a link.
    write_text(folder / "meta.json", c.text);
    EXPECT_EQ(read_recording_meta(folder).has_value(), c.readable) << c.what;
  }
  EXPECT_FALSE(read_recording_meta(dir / "missing"));
  // Only a regular file is read: not a link to one, not a folder.
  fs::create_directories(dir / "link");
  // The target is a record that reads well on its own, so only the link can be the reason for the
  // refusal.
  fs::create_symlink(dir / "complete" / "meta.json", dir / "link" / "meta.json");
  EXPECT_FALSE(read_recording_meta(dir / "link"));
  fs::create_directories(dir / "folder" / "meta.json");
  EXPECT_FALSE(read_recording_meta(dir / "folder"));
}

TEST(RecordingMetaFile, UpdateWritesOnlyWhatReads) {
  TempDir dir;
  // The callback answers true, so it is the failed read that stops the write, and no folder is
  // made on the way.
  EXPECT_FALSE(update_recording_meta_file(dir / "none", [](RecordingMeta&) { return true; }));
  EXPECT_FALSE(fs::exists(dir / "none"));
  RecordingMeta m = meta_of("a", 1, 0, "ready");
  fs::create_directories(dir / "a");
  ASSERT_TRUE(write_recording_meta(dir / "a", m));
  auto got = update_recording_meta_file(dir / "a", [](RecordingMeta& r) {
    r.cloud = "saved";
    return true;
  });
  ASSERT_TRUE(got);
  // Read again from the disk, because the returned record alone would not prove that the change
  // was written.
  EXPECT_EQ(read_recording_meta(dir / "a")->cloud, "saved");
}

TEST(WavHeader, MonoStereoAndTheCap) {
  auto h = wav_header(1, 0);
  EXPECT_EQ(std::string(h.data(), 4), "RIFF");
  // With no samples, the RIFF size is just the 36 header bytes that follow it.
  EXPECT_EQ(u32_at(h, 4), 36u);
  EXPECT_EQ(std::string(h.data() + 8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(h, 16), 16u);
  EXPECT_EQ(static_cast<unsigned char>(h[20]), 1);
  EXPECT_EQ(static_cast<unsigned char>(h[22]), 1);
  EXPECT_EQ(u32_at(h, 24), 16000u);
  EXPECT_EQ(u32_at(h, 28), 32000u);
  EXPECT_EQ(static_cast<unsigned char>(h[32]), 2);
  EXPECT_EQ(static_cast<unsigned char>(h[34]), 16);
  EXPECT_EQ(std::string(h.data() + 36, 4), "data");
  auto s = wav_header(2, 64000);
  // 64000 bytes of samples + 36 = 64036; the stereo block of 4 bytes at 16000 a second gives the
  // 64000 below.
  EXPECT_EQ(u32_at(s, 4), 64036u);
  EXPECT_EQ(u32_at(s, 28), 64000u);
  EXPECT_EQ(static_cast<unsigned char>(s[32]), 4);
  EXPECT_EQ(u32_at(s, 40), 64000u);
  // More than 32 bits can hold. The data size stops at the cap, and the RIFF size then lands
  // exactly on 4294967295 instead of wrapping to a small number.
  auto big = wav_header(1, 5'000'000'000ull);
  EXPECT_EQ(u32_at(big, 40), 4294967259u);
  EXPECT_EQ(u32_at(big, 4), 4294967295u);
}

}  // namespace
}  // namespace tv::call
