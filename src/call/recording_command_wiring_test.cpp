/*
 * Drives the five recording commands by name with JSON argument text and compares the JSON answers
 * and the side effects. The fixture registers them over a real RecordingCommands on a temporary
 * folder, so add() and the handlers meet on disk. The file manager is replaced by a fake, and the
 * callbacks only append to vectors that the tests read after a call.
 */
#include "call/recording_command_wiring.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bridge/command_dispatch.h"
#include "call/recording_commands.h"
#include "runtime/task_pool.h"
#include "support/page_call.h"
#include "support/recording_test_support.h"
#include "support/temp_dir.h"
#include "support/test_main_loop.h"

namespace tv::call {
namespace {

namespace fs = std::filesystem;

using test::meta_of;
// Records every path and gives one success and one failure, so the tests can follow both kinds of
// Status through the dispatcher.
class NoExplorer final : public FileExplorer {
 public:
  std::vector<fs::path> shown;
  Status reveal(const fs::path& p) override {
    shown.push_back(p);
    return {};
  }
  Status open_folder(const fs::path& p) override {
    shown.push_back(p);
    return err("no file manager");
  }
};

// The commands as a page reaches them: through the dispatcher, with the
// page's argument text, answered as JSON text.
class RecordingWiringTest : public ::testing::Test, public testing::PageCommands {
 protected:
  RecordingWiringTest() : PageCommands("recording-task") {
    register_recording_commands(
        registry_, std::make_shared<RecordingCommands>(recordings(), explorer_),
        [this](const std::string& id) { cloud_deletes_.push_back(id); },
        [this](std::string_view line) { lines_.emplace_back(line); },
        [this](const std::string& id) { kept_in_account_.push_back(id); });
  }
  fs::path recordings() const { return tmp_ / "recordings"; }
  // A failed ASSERT_TRUE here returns from add() only; the calling test goes on.
  void add(const std::string& id) {
    fs::create_directories(recordings() / id);
    RecordingMeta m = meta_of(id, 5, 1, "ready");
    ASSERT_TRUE(write_recording_meta(recordings() / id, m));
  }

  testing::TempDir tmp_;
  std::shared_ptr<NoExplorer> explorer_ = std::make_shared<NoExplorer>();
  std::vector<std::string> cloud_deletes_, lines_, kept_in_account_;
};

TEST_F(RecordingWiringTest, AllFiveAreWired) {
  for (const char* name : {"list_recordings", "reveal_recording", "read_saved_transcript",
                           "reveal_recordings_folder", "delete_recording"})
    EXPECT_TRUE(registry_.is_wired(name)) << name;
}

TEST_F(RecordingWiringTest, ListRevealAndTranscript) {
  // Nothing has created the recordings folder yet, and the listing treats that as empty.
  EXPECT_EQ(*call("list_recordings"), "[]");
  add("r1");
  auto list = call("list_recordings");
  ASSERT_TRUE(list) << list.error();
  // The answer is compared as text, so key order matters too. No audio was written, hence the null
  // file and path and the size of 0.
  EXPECT_EQ(*list, R"([{"id":"r1","mode":"meeting","started_at_ms":5,"duration_secs":1,)"
                   R"("status":"ready","file":null,"size_bytes":0,"path":null}])");
  EXPECT_EQ(*call("read_saved_transcript", R"({"id":"r1"})"), "null");
  // A second RecordingCommands can write the transcript because both work from the same folder.
  ASSERT_TRUE(RecordingCommands(recordings(), explorer_).save_transcript("r1", "said \"hi\""));
  EXPECT_EQ(*call("read_saved_transcript", R"({"id":"r1"})"), R"("said \"hi\"")");
  EXPECT_EQ(*call("reveal_recording", R"({"id":"r1"})"), "null");
  // There is no audio file to select, so the folder itself is shown.
  EXPECT_EQ(explorer_->shown.back(), recordings() / "r1");
  auto refused = call("reveal_recording", R"({"id":"../r1"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "That call isn't on this computer.");
  auto folder = call("reveal_recordings_folder");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "no file manager");
  EXPECT_FALSE(call("read_saved_transcript", "{}")) << "the id is required";
}

TEST_F(RecordingWiringTest, DeleteLocallyAndInTheAccount) {
  add("d1");
  add("d2");
  EXPECT_EQ(*call("delete_recording", R"({"id":"d1","localOnly":true})"), "null");
  EXPECT_FALSE(fs::exists(recordings() / "d1"));
  EXPECT_TRUE(cloud_deletes_.empty()) << "this computer only";
  EXPECT_EQ(kept_in_account_, std::vector<std::string>{"d1"}) << "its copy there stays";
  // An explicit null leaves the option unset, which deletes the account's copy as well.
  EXPECT_EQ(*call("delete_recording", R"({"id":"d2","localOnly":null})"), "null");
  EXPECT_FALSE(fs::exists(recordings() / "d2"));
  EXPECT_EQ(cloud_deletes_, std::vector<std::string>{"d2"});
  EXPECT_EQ(kept_in_account_.size(), 1u);
  EXPECT_EQ(lines_,
            (std::vector<std::string>{"[recording] deleted by the user (this computer only)",
                                      "[recording] deleted by the user"}));
  // The id is refused before the log line and the cloud callback, so both counts stay as they
  // were.
  auto bad = call("delete_recording", R"({"id":"../x"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(cloud_deletes_.size(), 1u) << "a refused id goes nowhere";
  EXPECT_EQ(lines_.size(), 2u);
}

}  // namespace
}  // namespace tv::call
