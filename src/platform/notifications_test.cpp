#include "platform/notifications.h"
#include "port/linux/linux_desktop.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/app_log.h"
#include "port/desktop_notifier.h"
#include "port/ports.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"

namespace tv {
namespace {

class RecordingNotifier final : public port::DesktopNotifier {
 public:
  // Records the call before looking at failure, so a call that is told to fail still counts as one
  // that reached the notifier.
  Status show(std::string_view title, std::string_view body) override {
    std::lock_guard lock(mu);
    shown.emplace_back(title, body);
    if (failure) return err(*failure);
    return {};
  }
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> shown;
  // While set, show returns this text as its error, which try_show then copies into the log line.
  std::optional<std::string> failure;
};

class NotificationsTest : public ::testing::Test {
 protected:
  // Runs after the member notifications is built. That works because try_show asks the ports for
  // the notifier at the time of the call and keeps no copy.
  void SetUp() override { ports->set_desktop_notifier(notifier); }
  std::string log() const { return testing::read_text(dir / "local/Talvoruna/Logs/talvoruna.log"); }
  // Must stay above folders, which is built from its paths; log() reads below the same "local"
  // folder.
  testing::TempDir dir;
  ::tv::testing::TestFolders folders{dir / "roaming", dir / "local"};
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
  std::shared_ptr<port::Ports> ports = std::make_shared<port::Ports>();
  // Must stay below ports, since members are initialised in the order of declaration and this one
  // takes a copy of that pointer.
  Notifications notifications{ports};
};

TEST_F(NotificationsTest, DroppedWithOneLogLineBeforeTheApplicationIsReady) {
  notifications.show("Talvoruna", "secret body text");
  EXPECT_TRUE(notifier->shown.empty());
  const std::string text = log();
  EXPECT_NE(text.find("[notify] not ready yet, dropped \"Talvoruna\"\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("secret body text"), std::string::npos);
  // One newline means one line in all, so a second message about the same drop would fail here.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST_F(NotificationsTest, ShownWhenReadyEveryTimeAndFailuresAreLogged) {
  notifications.mark_application_ready();
  notifications.show("Talvoruna", "Same");
  notifications.show("Talvoruna", "Same");
  EXPECT_EQ(notifier->shown.size(), 2u);  // nothing is merged
  // Success is silent: the log is still empty after two notifications, so the line searched for
  // below can only come from the failure.
  EXPECT_TRUE(log().empty());

  notifier->failure = "no notification service";
  notifications.show("Update ready", "body text");
  const std::string text = log();
  EXPECT_NE(text.find("[notify] could not show \"Update ready\": no notification service\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("body text"), std::string::npos);
}

// libnotify against a stand-in notification daemon on a private bus.
class LibnotifyNotifier : public ::testing::Test {
 protected:
  // Clearing the calls after the start lets each test count from zero, whatever the daemon
  // received before.
  void SetUp() override {
    testing::start_notification_daemon();
    testing::clear_notification_daemon_calls();
  }
  // The Notify calls the daemon has received.
  static std::vector<testing::BusCall> notify_calls() {
    // Keeps only Notify, because a client may also send the daemon other calls, such as a query of
    // its capabilities, and those would upset the counts.
    std::vector<testing::BusCall> out;
    for (const auto& c : testing::notification_daemon_calls())
      if (c.method == "Notify") out.push_back(c);
    return out;
  }
};

TEST_F(LibnotifyNotifier, SendsNotifyWithTitleAndBody) {
  auto shown = port::libnotify_notifier()->show("Talvoruna", "Text left on the clipboard");
  ASSERT_TRUE(shown.ok()) << shown.error();
  const std::vector<testing::BusCall> notifies = notify_calls();
  ASSERT_EQ(notifies.size(), 1u);
  // Stops the test before the indexing below could run past the end. Notify's arguments are, from
  // 0: application name, replaced id, icon, title, body, actions, hints, timeout.
  ASSERT_GE(notifies[0].args.size(), 5u);
  EXPECT_EQ(notifies[0].args[0], "Talvoruna");  // application name
  EXPECT_EQ(notifies[0].args[2], "talvoruna");  // the theme's icon of the program
  EXPECT_EQ(notifies[0].args[3], "Talvoruna");
  EXPECT_EQ(notifies[0].args[4], "Text left on the clipboard");
}

// Every notification names the program to the desktop: its icon and its
// desktop entry (by which shells group them and apply the user's choices).
TEST_F(LibnotifyNotifier, EveryNotificationNamesTheProgramsIconAndDesktopEntry) {
  for (const auto& [title, body] :
       std::vector<std::pair<std::string, std::string>>{{"Talvoruna", "Text left on the clipboard"},
                                                        {"Update ready", "Restart to finish"},
                                                        {"", ""}}) {
    SCOPED_TRACE(title);
    // The cases share one daemon, so without this the second turn would find two Notify calls
    // where one is expected.
    testing::clear_notification_daemon_calls();
    auto shown = port::libnotify_notifier()->show(title, body);
    ASSERT_TRUE(shown.ok()) << shown.error();
    const std::vector<testing::BusCall> notifies = notify_calls();
    ASSERT_EQ(notifies.size(), 1u);
    ASSERT_GE(notifies[0].args.size(), 7u);
    EXPECT_EQ(notifies[0].args[2], "talvoruna");
    // Argument 6 holds the hints as printed text, so the entry is searched for in its printed
    // form, with the variant's angle brackets. The last case has an empty title and body and must
    // still carry it.
    EXPECT_NE(notifies[0].args[6].find("'desktop-entry': <'com.talvoruna.desktop'>"),
              std::string::npos)
        << notifies[0].args[6];
  }
}

// The stand-in reads markup in bodies, as most desktops do: the caller's
// plain text must reach the user as written.
TEST_F(LibnotifyNotifier, BodyTextIsNotTakenAsMarkup) {
  auto shown = port::libnotify_notifier()->show("A <b> & c", "Saved <notes> & \"more\"");
  ASSERT_TRUE(shown.ok()) << shown.error();
  const std::vector<testing::BusCall> notifies = notify_calls();
  ASSERT_EQ(notifies.size(), 1u);
  ASSERT_GE(notifies[0].args.size(), 5u);
  EXPECT_EQ(notifies[0].args[3], "A <b> & c");  // titles are never markup
  // Each special character is escaped once. Escaping & after < would turn the text into
  // &amp;lt;notes&amp;gt; and fail here.
  EXPECT_EQ(notifies[0].args[4], "Saved &lt;notes&gt; &amp; &quot;more&quot;");
}

}  // namespace
}  // namespace tv
