#include "config/settings_command_wiring.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/subsystem_reactions.h"
#include "bridge/command_dispatch.h"
#include "config/settings_commands.h"
#include "config/settings_store.h"
#include "history/history_service.h"
#include "platform/app_log.h"
#include "runtime/task_pool.h"
#include "support/page_call.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"
#include "support/test_main_loop.h"

namespace tv {
namespace {

using ::testing::HasSubstr;

// The settings commands as a page reaches them: through the dispatcher,
// with the page's argument text, answered as JSON text.
class SettingsWiringTest : public ::testing::Test {
 protected:
  SettingsWiringTest() : pool_("settings-task", 2) {
    SettingsSubsystem(settings_).register_commands(registry_);
    reactions_ = app::connect_subsystem_reactions(*settings_, history_, folders_);
  }
  ~SettingsWiringTest() override { reactions_.reset(); }

  Result<std::string> call(const std::string& command, const std::string& args = "{}") {
    return testing::call_as_page(registry_, pool_, loop_.runner(), command, args, "dashboard");
  }
  std::filesystem::path config_file() const {
    return tmp_ / "roaming/com.talvoruna.desktop/config.json";
  }
  std::string log() const {
    return testing::read_text(tmp_ / "local/Talvoruna/Logs/talvoruna.log");
  }
  void store(const Settings& s) { ASSERT_TRUE(settings_->save(s).ok()); }
  // The page's argument object around one settings record.
  static std::string settings_arg(const Settings& s) {
    return R"({"settings":)" + settings_to_compact_json(s) + "}";
  }

  testing::TempDir tmp_;
  ::tv::testing::TestFolders folders_{tmp_ / "roaming", tmp_ / "local"};
  std::shared_ptr<SettingsService> settings_ =
      std::make_shared<SettingsService>(tmp_ / "roaming/com.talvoruna.desktop");
  std::shared_ptr<HistoryService> history_ =
      std::make_shared<HistoryService>(history_folder(folders_));
  testing::TestMainLoop loop_;
  TaskPool pool_;
  bridge::CommandRegistry registry_;
  SettingsSubscription reactions_;
};

TEST_F(SettingsWiringTest, AllSixAreWired) {
  for (const char* name : {"get_settings_cmd", "save_settings_cmd", "get_custom_words",
                           "set_custom_words", "set_auto_paste_cmd", "dismiss_extension_tip"})
    EXPECT_TRUE(registry_.is_wired(name)) << name;
}

TEST_F(SettingsWiringTest, ReadsAnswerTheStoredRecordAndWords) {
  EXPECT_EQ(*call("get_settings_cmd"), settings_to_compact_json(default_settings()))
      << "no file yet: the defaults";
  EXPECT_EQ(*call("get_custom_words"), "[]");

  Settings s = default_settings();
  s.float_position = 0.25;
  s.ghost_before_agent = true;
  s.custom_words = {"Kubernetes", "gRPC"};
  store(s);
  auto got = call("get_settings_cmd");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, settings_to_compact_json(settings_->load()));
  EXPECT_EQ(nlohmann::ordered_json::parse(*got).size(), 23u);
  EXPECT_EQ(*call("get_custom_words"), R"(["Kubernetes","gRPC"])");
}

TEST_F(SettingsWiringTest, WritersAnswerNullAndChangeTheirKeys) {
  Settings stored = default_settings();
  stored.auto_paste = true;
  stored.custom_words = {"kept"};
  store(stored);

  Settings page = default_settings();
  page.language = "de";
  page.auto_paste = false;          // a kept key: the page's value is ignored
  page.custom_words = {"ignored"};  // likewise
  EXPECT_EQ(*call("save_settings_cmd", settings_arg(page)), "null");
  Settings now = settings_->load();
  EXPECT_EQ(now.language, "de");
  EXPECT_TRUE(now.auto_paste);
  EXPECT_EQ(now.custom_words, std::vector<std::string>{"kept"});

  EXPECT_EQ(*call("set_custom_words", R"({"words":[" Rust ","rust","",   "Go"]})"), "null");
  EXPECT_EQ(*call("get_custom_words"), R"(["Rust","Go"])");
  EXPECT_THAT(log(), HasSubstr("[settings] custom words saved (2)"));

  EXPECT_EQ(*call("set_auto_paste_cmd", R"({"on":false})"), "null");
  EXPECT_FALSE(settings_->load().auto_paste);
  EXPECT_EQ(*call("dismiss_extension_tip"), "null");
  EXPECT_EQ(*call("dismiss_extension_tip"), "null") << "already dismissed";
  EXPECT_TRUE(settings_->load().extension_tip_dismissed);
}

TEST_F(SettingsWiringTest, UnreadableArgumentsLeaveTheFileAlone) {
  Settings stored = default_settings();
  stored.cloud_audio = false;
  store(stored);
  const std::string file_before = testing::read_text(config_file());
  // A record without hotkey, but with a sync switch that would log.
  std::string no_hotkey = R"({"settings":{"recording_mode":"toggle","language":"en",)"
                          R"("launch_at_login":false,"show_widget":true,)"
                          R"("api_url":"https://api.talvoruna.com","cloud_audio":true}})";
  struct Case {
    const char* command;
    std::string args;
    const char* key;
  } cases[] = {
      {"save_settings_cmd", "{}", "settings"},
      {"save_settings_cmd", R"({"settings":null})", "settings"},
      {"save_settings_cmd", R"({"settings":"x"})", "settings"},
      {"save_settings_cmd", no_hotkey, "settings"},
      {"save_settings_cmd", R"({"settings":{"hotkey":1}})", "settings"},
      {"set_custom_words", R"({"words":"Rust"})", "words"},
      {"set_custom_words", R"({"words":["Rust",3]})", "words"},
      {"set_custom_words", "{}", "words"},
      {"set_auto_paste_cmd", R"({"on":"true"})", "on"},
      {"set_auto_paste_cmd", R"({"On":true})", "on"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    ASSERT_FALSE(r) << c.command << " " << c.args;
    EXPECT_THAT(r.error(), HasSubstr(c.command)) << c.args;
    EXPECT_THAT(r.error(), HasSubstr(c.key)) << c.args;
  }
  EXPECT_THAT(call("save_settings_cmd", no_hotkey).error(), HasSubstr("hotkey"));
  EXPECT_EQ(testing::read_text(config_file()), file_before);
  EXPECT_EQ(log().find("[settings]"), std::string::npos) << "nothing logged";
  EXPECT_FALSE(history_->sync_wake().take());
}

TEST_F(SettingsWiringTest, AFailedSaveAnswersTheSaveMessage) {
  store(default_settings());
  const std::string file_before = testing::read_text(config_file());
  // The temporary file's name is taken by a folder, so every write fails.
  std::filesystem::create_directories(config_file().parent_path() / "config.json.tmp");
  const std::string want = "Failed to write config file at " +
                           (config_file().parent_path() / "config.json.tmp").string();
  Settings page = default_settings();
  page.sync_history = false;
  const std::pair<const char*, std::string> cases[] = {
      {"save_settings_cmd", settings_arg(page)},
      {"set_custom_words", R"({"words":["a"]})"},
      {"set_auto_paste_cmd", R"({"on":false})"},
      {"dismiss_extension_tip", "{}"},
  };
  for (const auto& [command, args] : cases) {
    auto r = call(command, args);
    ASSERT_FALSE(r) << command;
    EXPECT_EQ(r.error(), want) << command;
  }
  EXPECT_EQ(testing::read_text(config_file()), file_before);
}

TEST_F(SettingsWiringTest, TurningHistorySyncOnWakesTheSyncLoop) {
  struct Case {
    bool before, after, wakes;
  } cases[] = {
      {false, true, true},
      {true, true, false},
      {true, false, false},
      {false, false, false},
  };
  for (const auto& c : cases) {
    Settings stored = default_settings();
    stored.sync_history = c.before;
    store(stored);
    history_->sync_wake().take();
    Settings page = default_settings();
    page.sync_history = c.after;
    ASSERT_EQ(*call("save_settings_cmd", settings_arg(page)), "null");
    EXPECT_EQ(history_->sync_wake().take(), c.wakes) << c.before << " -> " << c.after;
  }
  // Turning call audio on alone does not wake the history sync.
  Settings stored = default_settings();
  stored.cloud_audio = false;
  store(stored);
  history_->sync_wake().take();
  ASSERT_EQ(*call("save_settings_cmd", settings_arg(default_settings())), "null");
  EXPECT_FALSE(history_->sync_wake().take());
}

}  // namespace
}  // namespace tv
