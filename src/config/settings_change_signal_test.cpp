#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "config/settings_store.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

class SettingsChangeSignalTest : public ::testing::Test {
 protected:
  fs::path config_folder() const { return dir / "roaming/com.talvoruna.desktop"; }
  // Subscribes a recorder of every change told.
  SettingsSubscription record_changes() {
    return settings.subscribe([this](const SettingsChange& c) { told.push_back(c); });
  }

  testing::TempDir dir;
  ::tv::testing::TestFolders folders{dir / "roaming", dir / "local"};
  SettingsService settings{dir / "roaming/com.talvoruna.desktop"};
  std::vector<SettingsChange> told;
};

Settings with_hotkey(std::string hotkey) {
  Settings s = default_settings();
  s.hotkey = std::move(hotkey);
  return s;
}

TEST_F(SettingsChangeSignalTest, WhichSavesNotifyAndWhatTheyCarry) {
  Settings stored = with_hotkey("F1");
  stored.sync_history = false;
  Settings untrusted = with_hotkey("F3");
  untrusted.api_url = "https://elsewhere.example";
  untrusted.agent_mode = "coding";
  Settings normalised = untrusted;
  normalised.api_url = std::string(build::kProductionApiBase);
  normalised.last_call_mode = "coding";

  struct Case {
    const char* what;
    std::function<Status(SettingsService&)> write;
    bool ok;
    std::vector<SettingsOrigin> origins;  // one per notification, in order
    Settings after;                       // of the last notification
  } cases[] = {
      {"a plain save",
       [](SettingsService& s) { return s.save(with_hotkey("F2")); },
       true,
       {SettingsOrigin::kProgram},
       with_hotkey("F2")},
      {"the settings page's save",
       [](SettingsService& s) {
         return s.update([](Settings& r) { r.sync_history = true; }, SettingsOrigin::kSettingsPage);
       },
       true,
       {SettingsOrigin::kSettingsPage},
       with_hotkey("F1")},
      {"a save tells the record as written (normalised)",
       [&](SettingsService& s) { return s.save(untrusted); },
       true,
       {SettingsOrigin::kProgram},
       normalised},
      {"an update that changes nothing still saves",
       [](SettingsService& s) { return s.update([](Settings&) {}); },
       true,
       {SettingsOrigin::kProgram},
       stored},
      {"a nested update tells both saves, inner first",
       [](SettingsService& s) {
         return s.update([&s](Settings& outer) {
           outer.hotkey = "F4";
           (void)s.update([](Settings& inner) { inner.language = "de"; },
                          SettingsOrigin::kSettingsPage);
         });
       },
       true,
       {SettingsOrigin::kSettingsPage, SettingsOrigin::kProgram},
       [] {
         Settings s = with_hotkey("F4");
         s.language = "de";
         s.sync_history = false;
         return s;
       }()},
      {"a failed save tells nothing",
       [this](SettingsService& s) {
         fs::create_directories(config_folder() / "config.json.tmp");
         return s.save(with_hotkey("F5"));
       },
       false,
       {},
       {}},
      {"a failed update tells nothing",
       [this](SettingsService& s) {
         fs::create_directories(config_folder() / "config.json.tmp");
         return s.update([](Settings& r) { r.hotkey = "F6"; }, SettingsOrigin::kSettingsPage);
       },
       false,
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(config_folder());
    ASSERT_TRUE(settings.save(stored).ok());
    auto subscription = record_changes();
    const Status st = c.write(settings);
    ASSERT_EQ(st.ok(), c.ok) << (st.ok() ? "" : st.error());
    ASSERT_EQ(told.size(), c.origins.size());
    for (std::size_t i = 0; i < told.size(); ++i) EXPECT_EQ(told[i].origin, c.origins[i]) << i;
    if (!told.empty()) {
      EXPECT_EQ(told.front().before, stored) << "the record the file held";
      EXPECT_EQ(told.back().after, c.after);
      EXPECT_EQ(told.back().after, settings.load()) << "what the file now holds";
      // Each later save starts from the record the one before it wrote.
      for (std::size_t i = 1; i < told.size(); ++i) EXPECT_EQ(told[i].before, told[i - 1].after);
    }
    told.clear();
  }
  fs::remove_all(config_folder());
  // No file before: the defaults are what it held.
  auto subscription = record_changes();
  ASSERT_TRUE(settings.save(with_hotkey("F7")).ok());
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].before, default_settings());
}

TEST_F(SettingsChangeSignalTest, SubscribersAreToldOutsideTheWriterLock) {
  // Another thread takes the writer lock from inside the callback and is
  // waited for: under the writer lock this would never end.
  bool other_got_the_lock = false;
  auto check = settings.subscribe([&](const SettingsChange&) {
    auto other = std::async(std::launch::async, [this] {
      auto lock = settings.write_lock();
      return true;
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the writer lock was still held";
    other_got_the_lock = other.get();
  });
  auto subscription = record_changes();
  {
    auto lock = settings.write_lock();
    ASSERT_TRUE(settings.save(with_hotkey("F1")).ok());
    ASSERT_TRUE(settings.update([](Settings& s) { s.language = "fr"; }).ok());
    EXPECT_TRUE(told.empty()) << "told only when the outermost writer lets go";
  }
  EXPECT_TRUE(other_got_the_lock);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].after, with_hotkey("F1"));
  EXPECT_EQ(told[1].before, with_hotkey("F1"));
  EXPECT_EQ(told[1].after.language, "fr");
}

TEST_F(SettingsChangeSignalTest, ASubscriberMaySaveAgainAndUnsubscribe) {
  int calls = 0;
  SettingsSubscription again;
  again = settings.subscribe([&](const SettingsChange& c) {
    ++calls;
    // Its own save from the callback: no deadlock, and it is told of it too.
    if (c.after.hotkey == "F1") {
      ASSERT_TRUE(settings.update([](Settings& s) { s.hotkey = "F2"; }).ok());
    }
    // And it may drop its own subscription while it runs.
    if (c.after.hotkey == "F2") again.reset();
  });
  auto subscription = record_changes();
  ASSERT_TRUE(settings.save(with_hotkey("F1")).ok());
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(again);
  EXPECT_EQ(settings.load().hotkey, "F2");
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].after.hotkey, "F2") << "the nested save was told first";
  EXPECT_EQ(told[1].after.hotkey, "F1");

  // Unsubscribed, by reset or by dropping the handle: told no more.
  ASSERT_TRUE(settings.save(with_hotkey("F3")).ok());
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(told.size(), 3u);
  subscription = SettingsSubscription();
  ASSERT_TRUE(settings.save(with_hotkey("F4")).ok());
  EXPECT_EQ(told.size(), 3u);

  // A handle may outlive the service.
  SettingsSubscription late;
  {
    SettingsService short_lived(config_folder());
    late = short_lived.subscribe([](const SettingsChange&) {});
  }
  late.reset();
}

}  // namespace
}  // namespace tv
