/*
 * Runs the recording commands against real folders in a temporary directory, with a fake file
 * manager that notes what it was asked to show. Each test builds its recordings through the
 * fixture, calls one or more commands, then checks both the answer and what is left on the disk.
 * Several tests spoil a recording on purpose, by removing a file or by writing a name that leads
 * out of the folder, and expect the command to fall back or refuse.
 */
#include "call/recording_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "call/recording_files.h"
#include "support/recording_test_support.h"
#include "support/temp_dir.h"

namespace tv::call {
namespace {

namespace fs = std::filesystem;

using test::meta_of;
using testing::read_text;
using testing::write_text;

// Keeps the paths in call order and answers success each time, so no file manager starts and a
// test can count the calls that got through.
class RecordingExplorer final : public FileExplorer {
 public:
  std::vector<fs::path> revealed, opened;
  Status reveal(const fs::path& target) override {
    revealed.push_back(target);
    return {};
  }
  Status open_folder(const fs::path& folder) override {
    opened.push_back(folder);
    return {};
  }
};

class RecordingCommandsTest : public ::testing::Test {
 protected:
  // The fixture does not create this folder; it appears with the first add(), which lets a test
  // start from a first run.
  fs::path recordings() const { return tmp_ / "recordings"; }
  // Makes a recording as it would lie on the disk. With `file` set, four bytes are written under
  // that name and size_bytes says 4 to match; without it the record names no audio at all.
  fs::path add(const std::string& id, std::uint64_t started, const std::string& status,
               std::optional<std::string> file = std::nullopt) {
    fs::path folder = recordings() / id;
    fs::create_directories(folder);
    RecordingMeta m = meta_of(id, started, 4, status);
    m.file = file;
    if (file) {
      write_text(folder / *file, "RIFF");
      m.size_bytes = 4;
    }
    EXPECT_TRUE(write_recording_meta(folder, m));
    return folder;
  }

  // The order of these members matters: commands_ is initialised from recordings(), which reads
  // tmp_, and from explorer_, so both have to be built before it.
  testing::TempDir tmp_;
  std::shared_ptr<RecordingExplorer> explorer_ = std::make_shared<RecordingExplorer>();
  RecordingCommands commands_{recordings(), explorer_};
};

TEST_F(RecordingCommandsTest, ListsNewestFirstWithTheAudioPath) {
  add("old", 100, "ready", "recording.wav");
  add("new", 300, "ready", "recording.wav");
  add("same-a", 200, "ready");
  add("same-b", 200, "failed");
  add("gone", 50, "ready", "recording.wav");
  fs::remove(recordings() / "gone" / "recording.wav");  // removed by hand
  // Neither a loose file nor a folder without meta.json is a recording, so seven entries on the
  // disk give a list of five.
  write_text(recordings() / "1700000000000.tvrj", "TVR1");
  fs::create_directories(recordings() / "half-made");

  auto list = commands_.list();
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0]["id"], "new");
  EXPECT_EQ(list[0]["path"], (recordings() / "new" / "recording.wav").string());
  // Equal starts keep the file system's order, whatever it was.
  std::vector<std::string> listed_same, fs_order;
  for (const auto& item : list)
    if (item["started_at_ms"] == 200) listed_same.push_back(item["id"]);
  // The directory is walked again here because its order is unspecified. A stable sort keeps the
  // two records that start at 200 in the order the walk gave them, so a fixed expected order could
  // fail on another file system.
  for (const auto& e : fs::directory_iterator(recordings())) {
    auto name = e.path().filename().string();
    if (name == "same-a" || name == "same-b") fs_order.push_back(name);
  }
  EXPECT_EQ(listed_same, fs_order);
  EXPECT_EQ(list[3]["id"], "old");
  EXPECT_EQ(list[4]["id"], "gone");
  // Losing the audio keeps the call in the list; only its path turns null.
  EXPECT_TRUE(list[4]["path"].is_null());
  EXPECT_TRUE(list[1]["path"].is_null()) << "no file yet";
  // The keys of meta.json in order, then path.
  std::vector<std::string> keys;
  for (auto it = list[0].begin(); it != list[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "mode", "started_at_ms", "duration_secs",
                                            "status", "file", "size_bytes", "path"}));

  RecordingCommands none(std::nullopt, explorer_);
  // No folder known and a folder that doesn't exist both give an empty array, not null and not an
  // error.
  EXPECT_EQ(none.list(), nlohmann::ordered_json::array());
  RecordingCommands missing(tmp_ / "nowhere", explorer_);
  EXPECT_EQ(missing.list(), nlohmann::ordered_json::array());
}

TEST_F(RecordingCommandsTest, RevealShowsTheFileOrTheFolder) {
  add("with", 1, "ready", "recording.wav");
  add("without", 2, "ready", "recording.wav");
  // The record still names recording.wav, so the fallback to the folder has to come from looking
  // at the disk.
  fs::remove(recordings() / "without" / "recording.wav");
  ASSERT_TRUE(commands_.reveal("with"));
  ASSERT_TRUE(commands_.reveal("without"));
  ASSERT_EQ(explorer_->revealed.size(), 2u);
  EXPECT_EQ(explorer_->revealed[0], recordings() / "with" / "recording.wav");
  EXPECT_EQ(explorer_->revealed[1], recordings() / "without");
  // A file name that is a path is not followed.
  add("escape", 3, "ready", "recording.wav");
  auto m = *read_recording_meta(recordings() / "escape");
  // The target really exists in the "with" recording, so following the name would show up as a
  // wrong path in `revealed`.
  m.file = "../with/recording.wav";
  ASSERT_TRUE(write_recording_meta(recordings() / "escape", m));
  ASSERT_TRUE(commands_.reveal("escape"));
  EXPECT_EQ(explorer_->revealed.back(), recordings() / "escape");

  EXPECT_EQ(commands_.reveal("../with").error(), "That call isn't on this computer.");
  // Still three calls, so the refused id never reached the file manager.
  EXPECT_EQ(explorer_->revealed.size(), 3u);
  RecordingCommands none(std::nullopt, explorer_);
  EXPECT_EQ(none.reveal("with").error(), "No recordings folder");
  EXPECT_EQ(none.reveal_folder().error(), "No recordings folder");
}

TEST_F(RecordingCommandsTest, RevealFolderCreatesItOnAFirstRun) {
  ASSERT_FALSE(fs::exists(recordings()));
  ASSERT_TRUE(commands_.reveal_folder());
  EXPECT_TRUE(fs::is_directory(recordings()));
  EXPECT_EQ(explorer_->opened, std::vector<fs::path>{recordings()});
}

TEST_F(RecordingCommandsTest, TranscriptsSavedAndReadBack) {
  add("call", 1, "ready", "recording.wav");
  // Having no transcript is not an error: a call without one, an unknown id and ids that break the
  // rule all succeed with nothing.
  for (const char* id : {"call", "unknown", "a b", "", "../call"}) {
    auto got = commands_.read_transcript(id);
    ASSERT_TRUE(got) << id;
    EXPECT_FALSE(*got) << id;
  }
  ASSERT_TRUE(commands_.save_transcript("call", "first"));
  // Saving again replaces the text, and the three-byte UTF-8 character has to come back unchanged.
  ASSERT_TRUE(commands_.save_transcript("call", "second \xe2\x9c\x93"));
  EXPECT_EQ(*commands_.read_transcript("call"), "second \xe2\x9c\x93");
  EXPECT_EQ(read_recording_meta(recordings() / "call")->transcript_file, "transcript.txt");
  EXPECT_EQ(read_text(recordings() / "call" / "transcript.txt"), "second \xe2\x9c\x93");

  fs::remove(recordings() / "call" / "transcript.txt");
  EXPECT_FALSE(*commands_.read_transcript("call")) << "deleted by hand: nothing, no error";

  // The byte 0xff can't occur in UTF-8, so this file is there but can't be given back as text.
  // That is an error, unlike the missing file above.
  write_text(recordings() / "call" / "transcript.txt", "bad \xff bytes");
  auto bad = commands_.read_transcript("call");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("Couldn't read the transcript: ", 0), 0u) << bad.error();

  // A transcript_file naming something outside the folder is not read.
  write_text(recordings() / "secret.txt", "secret");
  auto m = *read_recording_meta(recordings() / "call");
  // The file named here exists and is readable, so getting nothing shows that the name was
  // refused, not that the file was missing.
  m.transcript_file = "../secret.txt";
  ASSERT_TRUE(write_recording_meta(recordings() / "call", m));
  EXPECT_FALSE(*commands_.read_transcript("call"));

  EXPECT_EQ(commands_.save_transcript("unknown", "x").error(), "That call isn't on this computer.");
  EXPECT_EQ(commands_.save_transcript("a.b", "x").error(), "That call isn't on this computer.");
}

TEST_F(RecordingCommandsTest, CheckSavedAudioInOrder) {
  add("failed", 1, "failed");
  add("processing", 1, "processing");
  add("recording", 1, "recording");
  // Here the record names no file; in the next case it names one that has been removed. Both must
  // end in the same message.
  add("no-file", 1, "ready");
  add("removed", 1, "ready", "recording.wav");
  fs::remove(recordings() / "removed" / "recording.wav");
  add("is-folder", 1, "ready");
  {
    auto m = *read_recording_meta(recordings() / "is-folder");
    m.file = "recording.wav";
    // A folder under the audio's name exists on the disk, so a bare test for existence would let
    // it pass.
    fs::create_directories(recordings() / "is-folder" / "recording.wav");
    ASSERT_TRUE(write_recording_meta(recordings() / "is-folder", m));
  }
  add("ready", 1, "ready", "recording.wav");
  add("uploaded", 1, "uploaded", "recording.wav");
  struct Case {
    const char* id;
    const char* error;  // null: passes
  } cases[] = {
      {"unknown", "That call isn't on this computer."},
      {"a.b", "That call isn't on this computer."},
      {"failed", "The audio for this call couldn't be saved, so there's nothing to transcribe."},
      {"processing", "The audio is still being saved. Try again in a few seconds."},
      {"recording", "This call is still being recorded."},
      {"no-file", "The audio for this call isn't on this computer any more."},
      {"removed", "The audio for this call isn't on this computer any more."},
      {"is-folder", "The audio for this call isn't on this computer any more."},
      {"ready", nullptr},
      {"uploaded", nullptr},
  };
  // The state is judged before the audio: "failed", "processing" and "recording" have no file
  // either, yet each gets the message for its state and not the one for missing audio.
  for (const auto& c : cases) {
    auto got = commands_.check_saved_audio(c.id);
    if (c.error) {
      ASSERT_FALSE(got) << c.id;
      EXPECT_EQ(got.error(), c.error) << c.id;
    } else {
      ASSERT_TRUE(got) << c.id;
      EXPECT_EQ(got->first, recordings() / c.id / "recording.wav");
      EXPECT_EQ(got->second.id, c.id);
    }
  }
}

TEST_F(RecordingCommandsTest, CloudStateIsWrittenIntoAnExistingRecord) {
  add("c", 1, "ready", "recording.wav");
  commands_.update_cloud_state("c", "saved");
  EXPECT_EQ(read_recording_meta(recordings() / "c")->cloud, "saved");
  // An update for an unknown call must not create its folder, or a deleted recording would come
  // back as a stray one.
  commands_.update_cloud_state("nothing-here", "saved");
  EXPECT_FALSE(fs::exists(recordings() / "nothing-here"));
}

// Nothing outside the recordings folder (and not the folder itself) is ever
// touched, whatever the id.
TEST_F(RecordingCommandsTest, DeleteSafety) {
  // "x" and "ab" are what "../x", "a.b" and "a/b" would become if the bad characters were dropped.
  // They are here to show that such ids are refused, not cleaned into a neighbour's name.
  add("keep", 1, "ready", "recording.wav");
  add("x", 1, "ready", "recording.wav");
  add("ab", 1, "ready", "recording.wav");
  write_text(tmp_ / "x" / "outside.txt", "outside");
  write_text(tmp_ / "outside.txt", "outside");
  // "link" passes the id rule, so only the handling of the link itself can protect the folder it
  // points to.
  fs::create_directory_symlink(tmp_ / "x", recordings() / "link");
  struct Case {
    std::string id;
  } refused[] = {{""},   {"..."}, {"../x"}, {"a/b"},  {"a.b"}, {std::string(65, 'k')},
                 {".."}, {"."},   {"/"},    {"..\\x"}};
  // The 65-character id is one over the limit. The empty id and "." would name the recordings
  // folder itself, and ".." its parent.
  for (const auto& c : refused) {
    auto st = commands_.delete_recording(c.id);
    EXPECT_FALSE(st) << c.id;
  }
  EXPECT_TRUE(fs::exists(recordings() / "keep" / "recording.wav"));
  EXPECT_TRUE(fs::exists(recordings() / "x" / "meta.json")) << "\"../x\" is not \"x\"";
  EXPECT_TRUE(fs::exists(recordings() / "ab")) << "\"a.b\" and \"a/b\" are not \"ab\"";
  EXPECT_EQ(read_text(tmp_ / "x" / "outside.txt"), "outside");
  EXPECT_EQ(read_text(tmp_ / "outside.txt"), "outside");

  // A link inside the recordings folder is not followed.
  EXPECT_TRUE(commands_.delete_recording("link"));
  EXPECT_EQ(read_text(tmp_ / "x" / "outside.txt"), "outside");
  // A recording that is not there succeeds without doing anything.
  EXPECT_TRUE(commands_.delete_recording("never-was"));
  RecordingCommands none(std::nullopt, explorer_);
  // With no recordings folder there is nothing to delete, which counts as success.
  EXPECT_TRUE(none.delete_recording("keep"));

  ASSERT_TRUE(commands_.delete_recording("keep"));
  EXPECT_FALSE(fs::exists(recordings() / "keep"));
  // Only the one recording goes; the folder above it and the recordings beside it stay.
  EXPECT_TRUE(fs::is_directory(recordings()));
  EXPECT_TRUE(fs::exists(recordings() / "x"));
}

}  // namespace
}  // namespace tv::call
