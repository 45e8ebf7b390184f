#include "history/history_command_wiring.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bridge/command_dispatch.h"
#include "history/history_service.h"
#include "history/history_store.h"
#include "platform/app_log.h"
#include "runtime/task_pool.h"
#include "support/page_call.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"
#include "support/test_main_loop.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

// The history commands as a page reaches them: through the dispatcher, with
// the page's argument text, answered as JSON text.
class HistoryWiringTest : public ::testing::Test, public testing::PageCommands {
 protected:
  HistoryWiringTest() : PageCommands("history-task") {
    HistorySubsystem(history_).register_commands(registry_);
  }

  std::string add(const std::string& text) {
    HistoryStore store = history_->store();
    HistoryEntry e = store.new_entry(text, 1.5, "en", false);
    EXPECT_TRUE(store.append(e));
    return e.id;
  }
  std::vector<std::string> listed_ids(const Result<std::string>& answer) {
    std::vector<std::string> out;
    if (!answer) return out;
    for (const auto& e : nlohmann::ordered_json::parse(*answer)) out.push_back(e.at("id"));
    return out;
  }

  testing::TempDir tmp_;
  ::tv::testing::TestFolders folders_{tmp_ / "roaming", tmp_ / "local"};
  std::shared_ptr<HistoryService> history_ =
      std::make_shared<HistoryService>(history_folder(folders_));
};

TEST_F(HistoryWiringTest, AllFiveAreWired) {
  for (const char* name : {"get_history_cmd", "search_history_cmd", "delete_history_entry_cmd",
                           "clear_history_cmd", "sync_history_now"})
    EXPECT_TRUE(registry_.is_wired(name)) << name;
}

TEST_F(HistoryWiringTest, ListSearchDeleteClear) {
  EXPECT_EQ(*call("get_history_cmd"), "[]") << "no history file yet";
  std::string a = add("Hello World");
  std::string b = add("second note");
  std::string c = add("hello again");

  auto all = call("get_history_cmd");
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(listed_ids(all), (std::vector<std::string>{a, b, c})) << "oldest first";
  auto first = nlohmann::ordered_json::parse(*all)[0];
  EXPECT_EQ(first["text"], "Hello World");
  EXPECT_EQ(first["duration_secs"], 1.5);

  EXPECT_EQ(listed_ids(call("search_history_cmd", R"({"query":"HELLO"})")),
            (std::vector<std::string>{a, c}));
  EXPECT_EQ(*call("search_history_cmd", R"({"query":"absent"})"), "[]");
  EXPECT_EQ(listed_ids(call("search_history_cmd", R"({"query":""})")).size(), 3u);

  EXPECT_EQ(*call("delete_history_entry_cmd", R"({"id":")" + b + "\"}"), "null");
  auto again = call("delete_history_entry_cmd", R"({"id":")" + b + "\"}");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Entry not found");
  EXPECT_EQ(listed_ids(call("get_history_cmd")), (std::vector<std::string>{a, c}));

  EXPECT_EQ(*call("clear_history_cmd"), "null");
  EXPECT_EQ(*call("get_history_cmd"), "[]");
  EXPECT_EQ(*call("clear_history_cmd"), "null") << "clearing an empty history is fine";
}

TEST_F(HistoryWiringTest, ArgumentsAreRequired) {
  for (const char* command : {"search_history_cmd", "delete_history_entry_cmd"}) {
    for (const char* args : {"{}", R"({"query":7,"id":7})"}) {
      auto r = call(command, args);
      EXPECT_FALSE(r) << command << " " << args;
    }
  }
}

TEST_F(HistoryWiringTest, AnUnreadableFileRefusesChanges) {
  add("kept");
  // A history file the system refuses to open cannot be read: listing shows
  // nothing, and a change is refused with the load's text instead of wiping
  // the file.
  const auto path = history_->store().path();
  fs::remove(path);
  fs::create_symlink(path, path);
  EXPECT_EQ(*call("get_history_cmd"), "[]");
  auto cleared = call("clear_history_cmd");
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "read: Too many levels of symbolic links");
  EXPECT_FALSE(call("delete_history_entry_cmd", R"({"id":"x"})"));
  EXPECT_TRUE(fs::is_symlink(path));
}

TEST_F(HistoryWiringTest, SyncNowWakesTheSyncLoop) {
  history_->sync_wake().take();
  EXPECT_EQ(*call("sync_history_now"), "null");
  EXPECT_TRUE(history_->sync_wake().take());
  EXPECT_FALSE(history_->sync_wake().take()) << "one wake-up per call";
}

}  // namespace
}  // namespace tv
