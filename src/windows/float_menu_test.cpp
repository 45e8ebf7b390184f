/*
 * Checks the button's menu against a fake window host that plays both the window and the menu
 * role. Posted work runs inline, so an action, a relabelling or a message has happened by the time
 * the call returns. Choices go through the host as a user's click would, except where a test
 * passes an id straight to the handler.
 */
#include "windows/float_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "port/testing/fake_window_host.h"

namespace tv::app {
namespace {

// Starts each test with the "float" window in place, since no menu opens without it. The actions
// only count their calls.
class FloatMenuTest : public ::testing::Test {
 protected:
  // No notification hook is given here; the answers to an update check have a test of their own
  // below.
  FloatMenuTest()
      : menu_({host_, host_, main_},
              FloatMenuActions{[this] { ++dashboards_; }, [this] { ++update_checks_; },
                               [this] { ++quits_; }}) {
    port::WindowSpec spec;
    spec.label = "float";
    EXPECT_TRUE(host_.create_window(spec));
  }

  // Needs an open menu: the pointer is used without a check. Empty text means the update item is
  // missing.
  std::string update_item_text() {
    for (const auto& e : host_.open_menu()->entries) {
      if (e.id == "ctx_check_updates") return e.text;
    }
    return "";
  }

  port::testing::FakeWindowHost host_;

  InlineRunner main_;  // the host is called inline, on the test thread
  int dashboards_ = 0, update_checks_ = 0, quits_ = 0;
  FloatMenu menu_;
};

TEST_F(FloatMenuTest, TheMenuHoldsItsSixEntriesInOrder) {
  menu_.show_float_menu();
  ASSERT_NE(host_.open_menu(), nullptr);
  EXPECT_EQ(host_.open_menu()->label, "float");
  struct Row {
    const char* id;
    const char* text;
    bool enabled, separator;
  };
  const Row rows[] = {{"ctx_dashboard", "Open Dashboard", true, false},
                      {"", "", true, true},
                      {"ctx_check_updates", "Check for Updates…", true, false},
                      {"ctx_version", "Talvoruna 2.12.2", false, false},
                      {"", "", true, true},
                      {"ctx_quit", "Quit Talvoruna", true, false}};
  const auto& entries = host_.open_menu()->entries;
  ASSERT_EQ(entries.size(), std::size(rows));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].separator, rows[i].separator) << i;
    // A separator is compared by its flag alone; its id and text don't matter.
    if (rows[i].separator) continue;
    EXPECT_EQ(entries[i].id, rows[i].id) << i;
    EXPECT_EQ(entries[i].text, rows[i].text) << i;
    EXPECT_EQ(entries[i].enabled, rows[i].enabled) << i;
  }
}

TEST_F(FloatMenuTest, ThreeRightClicksThenOneChoiceRunTheHandlerOnce) {
  for (int i = 0; i < 3; ++i) menu_.show_float_menu();
  // Three menus were shown, but only the last is open, so one choice must reach one handler and
  // not three.
  EXPECT_EQ(host_.menus_shown(), 3);
  EXPECT_TRUE(host_.choose_menu_item("ctx_dashboard"));
  EXPECT_EQ(dashboards_, 1);
  EXPECT_EQ(host_.open_menu(), nullptr);
  EXPECT_FALSE(host_.choose_menu_item("ctx_dashboard")) << "the menu has closed";
  EXPECT_EQ(dashboards_, 1);
}

TEST_F(FloatMenuTest, EachItemDoesItsOwnThingAndTheVersionLineNothing) {
  menu_.show_float_menu();
  // The host refuses a disabled entry, so the handler isn't called at all.
  EXPECT_FALSE(host_.choose_menu_item("ctx_version")) << "greyed out";
  for (const char* id : {"ctx_check_updates", "ctx_check_updates", "ctx_quit"}) {
    menu_.show_float_menu();
    EXPECT_TRUE(host_.choose_menu_item(id)) << id;
  }
  // Passed straight to the handler, past the host's check, to show that the handler itself ignores
  // ids without an action.
  menu_.on_float_menu_event("ctx_version");
  menu_.on_float_menu_event("something else");
  EXPECT_EQ(update_checks_, 2) << "two quick choices, two checks";
  EXPECT_EQ(quits_, 1);
  EXPECT_EQ(dashboards_, 0);
}

TEST_F(FloatMenuTest, AnUpdateRelabelsTheOpenMenuAndForgetsClosedOnes) {
  menu_.show_float_menu();
  menu_.show_float_menu();  // closes the first one
  // Closing a menu doesn't shorten the list; both handles stay until the next relabelling tries
  // them.
  EXPECT_EQ(menu_.remembered_update_items(), 2u);
  menu_.offer_update_restart("2.13.0");
  EXPECT_EQ(update_item_text(), "Restart to Update to 2.13.0");
  EXPECT_EQ(menu_.remembered_update_items(), 1u) << "the closed menu's item is gone";
  // Chosen while it offers the restart, it still starts the check.
  EXPECT_TRUE(host_.choose_menu_item("ctx_check_updates"));
  // The relabelling changes the text and not the id, so the choice still leads to the update
  // check.
  EXPECT_EQ(update_checks_, 1);

  menu_.show_float_menu();
  EXPECT_EQ(update_item_text(), "Check for Updates…") << "a new menu starts afresh";
}

// The answer to the user's own check is seen: a notification where the
// desktop takes one, else a small window of the program's own.
TEST(FloatMenuAnswer, TheAnswerIsANotificationOrElseASmallWindowOverTheButton) {
  struct Case {
    const char* what;
    Status notified;
    bool with_button;
    std::vector<std::string> messages;
  };
  // A default Status means success, so the first case expects no message.
  const Case cases[] = {
      {"the desktop shows the notification", {}, true, {}},
      {"no notification service",
       err("org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.Notifications "
           "was not provided by any .service files"),
       true,
       {"float | You're up to date | Talvoruna 2.12.2 is the latest version."}},
      {"no notification service and no button to show it over", err("ServiceUnknown"), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    port::testing::FakeWindowHost host;
    InlineRunner main;
    if (c.with_button) {
      port::WindowSpec spec;
      spec.label = "float";
      ASSERT_TRUE(host.create_window(spec));
    }
    std::vector<std::string> notified;
    FloatMenu menu(
        {host, host, main},
        FloatMenuActions{nullptr, nullptr, nullptr,
                         [&](std::string_view title, std::string_view body) {
                           notified.push_back(std::string(title) + " | " + std::string(body));
                           return c.notified;
                         }});
    menu.answer_update_check("You're up to date", "Talvoruna 2.12.2 is the latest version.");
    // Checked in every case: the notification is tried exactly once, whatever its result.
    EXPECT_EQ(notified, std::vector<std::string>{
                            "You're up to date | Talvoruna 2.12.2 is the latest version."});
    // With no button the message has no window to appear over, so the third case expects none even
    // though the notification failed.
    EXPECT_EQ(host.messages(), c.messages);
  }
}

TEST_F(FloatMenuTest, NoMenuWithoutTheFloatingButton) {
  ASSERT_TRUE(host_.close("float"));
  menu_.show_float_menu();
  EXPECT_EQ(host_.menus_shown(), 0);
  // No menu was shown, so the list of handles is empty and the relabelling has nothing to go
  // through.
  menu_.offer_update_restart("2.13.0");  // nothing to relabel, nothing breaks
}

}  // namespace
}  // namespace tv::app
