/*
 * Runs the settings commands against a real SettingsService over a temporary folder and checks
 * what each save leaves behind: the stored record, the log text and the reactions set off. Tests
 * seed the file through store(), call a command, then read back through load(). The service tells
 * subscribers on the saving thread before the command returns, so the recorded calls can be
 * compared at once, without waiting.
 */
#include "config/settings_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/subsystem_reactions.h"
#include "config/settings_store.h"
#include "platform/app_log.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"

namespace tv {
namespace {

// What the program's reactions to a settings save were asked to do.
struct RecordingHooks {
  std::vector<std::string> calls;
  app::SettingsReactions reactions() {
    // These callbacks hold a bare `this`, so the hooks object has to outlive the subscription that
    // calls them. Each appends a fixed text, which lets a test compare both the set of calls and
    // their order.
    return {[this] { calls.push_back("cloud_audio"); }, [this] { calls.push_back("history_sync"); },
            [this](bool on) {
              calls.push_back(std::string("launch_at_login ") + (on ? "on" : "off"));
            }};
  }
};

// Gives every test its own folder, service and recorder. Member order matters: `dir` comes first
// because the folders and the service are built from its path, and `reactions` comes last so it is
// destroyed before what its callbacks use.
class SettingsCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { reactions = app::connect_settings_reactions(settings, hooks->reactions()); }
  // Unsubscribes while the service and the hooks still exist.
  void TearDown() override { reactions.reset(); }
  std::string log() const { return testing::read_text(dir / "local/Talvoruna/Logs/talvoruna.log"); }
  std::filesystem::path config_file() const {
    return dir / "roaming/com.talvoruna.desktop/config.json";
  }
  // Saves with the default kProgram origin, so seeding is not taken for a page save. The ASSERT
  // returns from this helper alone: a test goes on after a failed seed, though it is marked
  // failed.
  void store(const Settings& s) { ASSERT_TRUE(settings.save(s).ok()); }

  testing::TempDir dir;
  ::tv::testing::TestFolders folders{dir / "roaming", dir / "local"};
  SettingsService settings{dir / "roaming/com.talvoruna.desktop"};
  std::shared_ptr<RecordingHooks> hooks = std::make_shared<RecordingHooks>();
  SettingsSubscription reactions;
};

// Gives the kept keys different values in the stored and the page record, such as float_edge
// "left" against "right", so a key copied by mistake shows up in the checks.
TEST_F(SettingsCommandsTest, SaveTakesNineKeysAndKeepsTheOthers) {
  Settings stored = default_settings();
  stored.auto_paste = true;
  stored.custom_words = {"Kubernetes"};
  stored.float_edge = "left";
  stored.ghost_mode = true;
  stored.extension_tip_dismissed = true;
  store(stored);

  Settings page = default_settings();
  page.language = "de";
  page.hotkey = "Ctrl+Space";
  page.launch_at_login = true;
  page.show_widget = false;
  page.recording_mode = RecordingMode::PushToTalk;
  page.agent_mode = "coding";
  // Has to be one of the two trusted bases: normalisation would turn any other address into the
  // production base, and the api_url check would fail.
  page.api_url = std::string(build::kStagingApiBase);
  page.auto_paste = false;  // ignored, like every kept key
  page.custom_words = {};
  page.float_edge = "right";
  page.ghost_mode = false;
  page.extension_tip_dismissed = false;
  ASSERT_TRUE(save_settings_cmd(settings, page).ok());

  const Settings now = settings.load();
  EXPECT_EQ(now.language, "de");
  EXPECT_EQ(now.hotkey, "Ctrl+Space");
  EXPECT_TRUE(now.launch_at_login);
  EXPECT_FALSE(now.show_widget);
  EXPECT_EQ(now.recording_mode, RecordingMode::PushToTalk);
  EXPECT_EQ(now.agent_mode, "coding");
  EXPECT_EQ(now.last_call_mode, "coding");  // the store's own rule
  EXPECT_EQ(now.api_url, build::kStagingApiBase);
  EXPECT_TRUE(now.auto_paste);
  EXPECT_EQ(now.custom_words, std::vector<std::string>{"Kubernetes"});
  EXPECT_EQ(now.float_edge, "left");
  EXPECT_TRUE(now.ghost_mode);
  EXPECT_TRUE(now.extension_tip_dismissed);
  // Both sync switches hold their defaults before and after, so neither wake-up is recorded. The
  // list would also hold an extra entry if the seeding save had reached the launch-at-login hook.
  EXPECT_EQ(hooks->calls, std::vector<std::string>{"launch_at_login on"});
  EXPECT_EQ(log().find("cloud sync"), std::string::npos);  // no switch changed
}

// Separates two rules: the log line appears when a switch moves in either direction, while a
// wake-up needs a move from off to on. The second row turns audio off, so it logs but wakes
// nothing. The launch-at-login hook is called for every row, although its value stays off.
TEST_F(SettingsCommandsTest, CloudSyncSwitchesLogAndWakeOnlyWhenTurnedOn) {
  struct Case {
    bool audio_before, history_before, audio_after, history_after;
    std::string line;  // empty: no line
    std::vector<std::string> calls;
  } cases[] = {
      {false,
       false,
       true,
       true,
       "[settings] cloud sync: call audio on, dictation history on",
       {"cloud_audio", "history_sync", "launch_at_login off"}},
      {true,
       true,
       false,
       true,
       "[settings] cloud sync: call audio off, dictation history on",
       {"launch_at_login off"}},
      {true,
       false,
       true,
       true,
       "[settings] cloud sync: call audio on, dictation history on",
       {"history_sync", "launch_at_login off"}},
      {true, true, true, true, "", {"launch_at_login off"}},
  };
  for (const auto& c : cases) {
    Settings before = default_settings();
    before.cloud_audio = c.audio_before;
    before.sync_history = c.history_before;
    store(before);
    // The first and third rows expect the same line and the last expects none, so text left by an
    // earlier row would hide a missing line or fail the last one.
    std::filesystem::remove(dir / "local/Talvoruna/Logs/talvoruna.log");
    ::tv::testing::reopen_log_file();
    // Drops anything the seeding save recorded. Seeding the third row turns audio back on after
    // the second row left it off.
    hooks->calls.clear();
    Settings page = default_settings();
    page.cloud_audio = c.audio_after;
    page.sync_history = c.history_after;
    ASSERT_TRUE(save_settings_cmd(settings, page).ok());
    EXPECT_EQ(hooks->calls, c.calls) << c.line;
    const std::string text = log();
    if (c.line.empty()) {
      EXPECT_EQ(text.find("cloud sync"), std::string::npos) << text;
    } else {
      // The added newline ties the match to the end of the log line, so trailing text would fail
      // it.
      EXPECT_NE(text.find(c.line + "\n"), std::string::npos) << text;
    }
  }
}

// Keys absent from the page's JSON are filled with defaults while decoding, and the save then
// copies them as if the page had sent them. The stored "interview" therefore becomes "general",
// and cloud_audio goes from false to true, which wakes call audio. History was already on by
// default, so it is not woken.
TEST_F(SettingsCommandsTest, ARecordWithOnlyTheRequiredKeysTakesDefaultsForTheRest) {
  Settings before = default_settings();
  before.cloud_audio = false;
  before.agent_mode = "interview";
  store(before);
  auto page = settings_from_json(nlohmann::ordered_json::parse(
      R"({"recording_mode":"toggle","language":"en","launch_at_login":false,
          "show_widget":true,"api_url":"https://api.talvoruna.com","hotkey":"Fn"})"));
  ASSERT_TRUE(page.ok()) << page.error();
  ASSERT_TRUE(save_settings_cmd(settings, page.value()).ok());
  const Settings now = settings.load();
  EXPECT_EQ(now.agent_mode, "general");
  EXPECT_TRUE(now.cloud_audio);
  EXPECT_TRUE(now.sync_history);
  EXPECT_EQ(hooks->calls, (std::vector<std::string>{"cloud_audio", "launch_at_login off"}));
}

// A save that fails returns before its change is queued for subscribers, so no reaction runs, and
// the old file stays because the new text never replaces it.
TEST_F(SettingsCommandsTest, AFailedSaveChangesNothingAndSetsOffNothing) {
  Settings before = default_settings();
  before.cloud_audio = false;
  store(before);
  const std::string file_before = testing::read_text(config_file());
  // The temporary file's name is taken by a folder, so the write fails.
  std::filesystem::create_directories(config_file().parent_path() / "config.json.tmp");
  Settings page = default_settings();
  page.cloud_audio = true;
  page.language = "fr";
  auto r = save_settings_cmd(settings, page);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Failed to ")) << r.error();
  EXPECT_EQ(r.error().find(": "), std::string::npos) << "only the outermost message: " << r.error();
  EXPECT_EQ(testing::read_text(config_file()), file_before);
  EXPECT_TRUE(hooks->calls.empty());
  // The cloud-sync line is written before the save, so it is there anyway.
  EXPECT_NE(log().find("[settings] cloud sync: call audio on, dictation history on"),
            std::string::npos);
  // The folder still occupies the temporary name, so these two saves fail the same way, and
  // set_custom_words returns before its log line.
  EXPECT_FALSE(set_auto_paste_cmd(settings, false).ok());
  EXPECT_FALSE(set_custom_words(settings, {"a"}).ok());
  EXPECT_EQ(log().find("custom words saved"), std::string::npos);
}

TEST_F(SettingsCommandsTest, CustomWords) {
  auto empty = get_custom_words(settings);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().empty());  // no config.json at all

  std::vector<std::string> many;
  // The words stay distinct after lower-casing, so the limit of 200 is the sole reason for
  // dropping any: word0 to word199 stay, word200 to word249 go.
  for (int i = 0; i < 250; ++i) many.push_back("word" + std::to_string(i));
  ASSERT_TRUE(set_custom_words(settings, many).ok());
  EXPECT_EQ(get_custom_words(settings).value(),
            std::vector<std::string>(many.begin(), many.begin() + 200));
  EXPECT_NE(log().find("[settings] custom words saved (200)\n"), std::string::npos);

  // Trimming leaves "Talvoruna", the second entry repeats it once lower-cased, and the empty one
  // is skipped, so one word remains in its first spelling.
  ASSERT_TRUE(set_custom_words(settings, {"  Talvoruna  ", "TALVORUNA", ""}).ok());
  EXPECT_EQ(get_custom_words(settings).value(), std::vector<std::string>{"Talvoruna"});
  EXPECT_NE(log().find("[settings] custom words saved (1)\n"), std::string::npos);

  // An empty list is a valid save that clears the vocabulary, and it still logs a count of 0.
  ASSERT_TRUE(set_custom_words(settings, {}).ok());
  EXPECT_TRUE(get_custom_words(settings).value().empty());
  EXPECT_NE(log().find("[settings] custom words saved (0)\n"), std::string::npos);
}

TEST_F(SettingsCommandsTest, AutoPasteAndTheExtensionTip) {
  // Sets false and then true, so at least one of the two calls changes the value whatever the
  // default is.
  ASSERT_TRUE(set_auto_paste_cmd(settings, false).ok());
  EXPECT_FALSE(settings.load().auto_paste);
  ASSERT_TRUE(set_auto_paste_cmd(settings, true).ok());
  EXPECT_TRUE(settings.load().auto_paste);
  ASSERT_TRUE(dismiss_extension_tip(settings).ok());
  const std::string once = testing::read_text(config_file());
  // Dismissing again still rewrites the file, but with identical text, so a repeat is harmless.
  ASSERT_TRUE(dismiss_extension_tip(settings).ok());
  EXPECT_EQ(testing::read_text(config_file()), once);
  EXPECT_TRUE(get_settings_cmd(settings).value().extension_tip_dismissed);
  // These commands save with the kProgram origin and leave the sync switches alone, so no hook is
  // called. The log stays empty too, since loading with no file present is silent.
  EXPECT_TRUE(hooks->calls.empty());
  EXPECT_TRUE(log().empty());
}

}  // namespace
}  // namespace tv
