// The README's steps for a development sign-in against the loopback fake
// service: the settings file it gives, written after the first start as it
// says, keeps the loopback address, and no reset takes it away. A file with
// only the address is refused, as the settings rules require.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "build_config.h"
#include "config/settings_store.h"
#include "shell/fresh_start.h"
#include "shell/startup_fakes_for_test.h"

namespace tv::app {
namespace {

// The settings file that the README's development sign-in gives: the first
// ```json block after its heading, without the list's indent.
std::string readme_dev_settings() {
  std::ifstream in(std::string(TALVORUNA_SOURCE_DIR) + "/README.md", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  const auto section = readme.find("Signing in on a development or test build");
  if (section == std::string::npos) return {};
  const std::string fence = "```json\n";
  const auto open = readme.find(fence, section);
  if (open == std::string::npos) return {};
  const auto close = readme.find("```", open + fence.size());
  if (close == std::string::npos) return {};
  return readme.substr(open + fence.size(), close - open - fence.size());
}

class DevSignInSettingsTest : public ::testing::Test {
 protected:
  std::filesystem::path config_file() const { return folders_.config() / "config.json"; }
  Settings load_afresh() const { return SettingsService(folders_.config()).load(); }
  void start() { run_fresh_start_migration(folders_.folders, *folders_.settings, *folders_.ports); }
  testing::ShellFolders folders_;
  testing::LogCapture log_;
  const std::string older_ =
      "[fresh-start] an older Talvoruna ran here: signing out, 2.0 settings, resetting "
      "Accessibility";
  const std::string refused_ =
      "[config] couldn't read settings, using defaults: Failed to parse config JSON";
};

TEST_F(DevSignInSettingsTest, TheReadmeStepsKeepTheLoopbackAddress) {
  const std::string file = readme_dev_settings();
  ASSERT_NE(file.find("\"api_url\": \"http://127.0.0.1:18790\""), std::string::npos) << file;
  ASSERT_EQ(build::kStagingApiBase, "http://127.0.0.1:18790") << "a build whose staging base "
                                                                 "is the README's address";
  start();  // the first start, quit
  ::tv::testing::write_text(config_file(), file);
  log_.clear();
  start();  // make run again
  const Settings s = load_afresh();
  EXPECT_EQ(s.api_url, build::kStagingApiBase);
  EXPECT_EQ(s.hotkey, "Fn");
  EXPECT_TRUE(s.sync_history) << "a key the file leaves out takes its default";
  EXPECT_FALSE(log_.has(older_));
  EXPECT_FALSE(log_.has(refused_));
}

TEST_F(DevSignInSettingsTest, OnlyTheAddressIsRefusedAndBeforeTheFirstStartIsReset) {
  struct Case {
    const char* name;
    bool started_before;
    bool reset;
  };
  for (const Case c : {Case{"written after the first start", true, false},
                       Case{"written before the first start", false, true}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folders_.config());
    if (c.started_before) start();
    ::tv::testing::write_text(config_file(), R"({"api_url": "http://127.0.0.1:18790"})");
    log_.clear();
    start();
    EXPECT_EQ(log_.has(older_), c.reset);
    const Settings s = load_afresh();
    EXPECT_EQ(s.api_url, build::kProductionApiBase);
    if (!c.reset) {
      EXPECT_TRUE(log_.has(refused_));
    }
  }
}

}  // namespace
}  // namespace tv::app
