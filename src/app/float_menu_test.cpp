/*
 * Drives the float window's menu through a fake window host, all on the test thread. The tests
 * show the menu, then pick items by id through the host or hand an id straight to the menu.
 * Results are read from the host's open menu and from three counters that the menu's actions
 * raise, which start at zero for each test.
 */
#include "app/float_menu.h"

#include <gtest/gtest.h>

#include "port/testing/fake_window_host.h"

namespace tv::app {
namespace {

class FloatMenuTest : public ::testing::Test {
 protected:
  FloatMenuTest()
      : menu_({host_, host_, main_},
              FloatMenuActions{[this] { ++dashboards_; }, [this] { ++update_checks_; },
                               [this] { ++quits_; }}) {
    // The menu needs this window: NoMenuWithoutTheFloatingButton closes it, and then no menu
    // appears.
    port::WindowSpec spec;
    spec.label = "float";
    EXPECT_TRUE(host_.create_window(spec));
  }

  std::string update_item_text() {
    // A menu must be open here, as the pointer is not checked.
    for (const auto& e : host_.open_menu()->entries) {
      if (e.id == "ctx_check_updates") return e.text;
    }
    return "";
  }

  port::testing::FakeWindowHost host_;

  InlineRunner main_;  // the host is called inline, on the test thread
  int dashboards_ = 0, update_checks_ = 0, quits_ = 0;
  // Declared last, so the host, runner and counters it is built on exist first and outlive it.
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
  // Stops on a size mismatch, since the loop below indexes rows by the number of entries.
  ASSERT_EQ(entries.size(), std::size(rows));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].separator, rows[i].separator) << i;
    // A separator is compared by its flag alone.
    if (rows[i].separator) continue;
    EXPECT_EQ(entries[i].id, rows[i].id) << i;
    EXPECT_EQ(entries[i].text, rows[i].text) << i;
    EXPECT_EQ(entries[i].enabled, rows[i].enabled) << i;
  }
}

TEST_F(FloatMenuTest, ThreeRightClicksThenOneChoiceRunTheHandlerOnce) {
  for (int i = 0; i < 3; ++i) menu_.show_float_menu();
  EXPECT_EQ(host_.menus_shown(), 3);
  EXPECT_TRUE(host_.choose_menu_item("ctx_dashboard"));
  EXPECT_EQ(dashboards_, 1);
  EXPECT_EQ(host_.open_menu(), nullptr);
  EXPECT_FALSE(host_.choose_menu_item("ctx_dashboard")) << "the menu has closed";
  EXPECT_EQ(dashboards_, 1);
}

TEST_F(FloatMenuTest, EachItemDoesItsOwnThingAndTheVersionLineNothing) {
  menu_.show_float_menu();
  EXPECT_FALSE(host_.choose_menu_item("ctx_version")) << "greyed out";
  for (const char* id : {"ctx_check_updates", "ctx_check_updates", "ctx_quit"}) {
    // Shown anew each round, because a successful choice closes the menu.
    menu_.show_float_menu();
    EXPECT_TRUE(host_.choose_menu_item(id)) << id;
  }
  // Sent straight to the menu, past the host's greyed-out check; neither id moves a counter.
  menu_.on_float_menu_event("ctx_version");
  menu_.on_float_menu_event("something else");
  EXPECT_EQ(update_checks_, 2) << "two quick choices, two checks";
  EXPECT_EQ(quits_, 1);
  EXPECT_EQ(dashboards_, 0);
}

TEST_F(FloatMenuTest, AnUpdateRelabelsTheOpenMenuAndForgetsClosedOnes) {
  menu_.show_float_menu();
  menu_.show_float_menu();  // closes the first one
  // Closing a menu does not drop its item yet; the offer below brings the count from 2 to 1.
  EXPECT_EQ(menu_.remembered_update_items(), 2u);
  menu_.offer_update_restart("2.13.0");
  EXPECT_EQ(update_item_text(), "Restart to Update to 2.13.0");
  EXPECT_EQ(menu_.remembered_update_items(), 1u) << "the closed menu's item is gone";
  // Chosen while it offers the restart, it still starts the check.
  EXPECT_TRUE(host_.choose_menu_item("ctx_check_updates"));
  EXPECT_EQ(update_checks_, 1);

  // The choice above closed the relabelled menu, so this one is built with the default text.
  menu_.show_float_menu();
  EXPECT_EQ(update_item_text(), "Check for Updates…") << "a new menu starts afresh";
}

TEST_F(FloatMenuTest, NoMenuWithoutTheFloatingButton) {
  ASSERT_TRUE(host_.close("float"));
  menu_.show_float_menu();
  EXPECT_EQ(host_.menus_shown(), 0);
  menu_.offer_update_restart("2.13.0");  // nothing to relabel, nothing breaks
}

}  // namespace
}  // namespace tv::app
