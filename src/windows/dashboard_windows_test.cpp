/*
 * Checks the dashboard's address and the life of both windows against a fake window host. The fake
 * plays all three host roles, and an inline runner does the posted work before each call returns,
 * so results can be read on the next line. The hooks only count or collect, which shows how often
 * each one ran.
 */
#include "windows/dashboard_windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "port/testing/fake_window_host.h"
#include "support/log_capture.h"

namespace tv::app {
namespace {

using ::testing::ElementsAre;

TEST(DashboardAddress, SplitsTheTargetAtItsFirstColon) {
  // The fifth case splits only at the first colon: the page is "calls" and the call "a:b", whose
  // own colon becomes %3A.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "index.html?view=dashboard"},
      {"history", "index.html?view=dashboard&page=history"},
      {"calls:abc_1", "index.html?view=dashboard&page=calls&call=abc_1"},
      {"calls:abc_123-X", "index.html?view=dashboard&page=calls&call=abc_123-X"},
      {"calls:a:b", "index.html?view=dashboard&page=calls&call=a%3Ab"},
      // Nothing a caller forgot to check can add a parameter of its own.
      {"calls:x&page=account#y",
       "index.html?view=dashboard&page=calls&call=x%26page%3Daccount%23y"},
  };
  for (const auto& [target, address] : cases) {
    EXPECT_EQ(dashboard_address(target), address) << target.value_or("none");
  }
}

class DashboardWindowsTest : public ::testing::Test {
 protected:
  // The hooks are given by position, in the order DashboardHooks declares them: mode,
  // notification, attach, settle, onboarding events.
  DashboardWindowsTest()
      : windows_({host_, host_, host_, main_},
                 DashboardHooks{[this] { return call_mode_; },
                                [this](std::string_view title, std::string_view body) {
                                  notes_.push_back(std::string(title) + ": " + std::string(body));
                                },
                                [this] { ++attached_; }, [this] { ++settled_; },
                                [this](const port::WindowEvent&) { ++welcome_events_; }}) {}

  // Looked up anew on each use, and null while no dashboard exists.
  port::testing::FakeHostWindow* dashboard() { return host_.window("dashboard"); }
  // Gives each navigate event as its receiver and its JSON payload, which is why a page text
  // appears in quotes in the expectations.
  std::vector<std::string> navigations() {
    std::vector<std::string> out;
    for (const auto& e : host_.events()) {
      if (e.event == "dashboard-navigate")
        out.push_back(e.target.value_or("all") + " " + e.payload_json);
    }
    return out;
  }

  testing::LogCapture log_;
  port::testing::FakeWindowHost host_;
  InlineRunner main_;  // the host is called inline, on the test thread
  std::optional<std::string> call_mode_;
  std::vector<std::string> notes_;
  int attached_ = 0, settled_ = 0, welcome_events_ = 0;
  // Declared last, because it is built with references to the host and the runner above.
  DashboardWindows windows_;
};

TEST_F(DashboardWindowsTest, FirstOpenMakesTheWindowLaterOnesNavigateIt) {
  windows_.open_dashboard("calls:abc_1");
  ASSERT_NE(dashboard(), nullptr);
  EXPECT_EQ(dashboard()->spec.url, "index.html?view=dashboard&page=calls&call=abc_1");
  EXPECT_EQ(dashboard()->title, "Talvoruna");
  EXPECT_EQ(dashboard()->spec.size.width, 1100);
  EXPECT_EQ(dashboard()->spec.size.height, 760);
  ASSERT_TRUE(dashboard()->spec.min_size);
  EXPECT_EQ(dashboard()->spec.min_size->width, 900);
  EXPECT_EQ(dashboard()->spec.min_size->height, 650);
  EXPECT_TRUE(dashboard()->focused);
  EXPECT_EQ(attached_, 1);
  EXPECT_EQ(settled_, 1);
  // The first target went into the address, so no event was needed.
  EXPECT_TRUE(navigations().empty());

  // A hidden window still exists, so the next open must show this one again and send it the
  // target.
  ASSERT_TRUE(host_.hide("dashboard"));
  windows_.open_dashboard("calls:abc_1");
  EXPECT_TRUE(dashboard()->visible);
  EXPECT_TRUE(dashboard()->focused);
  windows_.open_dashboard();
  EXPECT_THAT(navigations(), ElementsAre("dashboard \"calls:abc_1\"")) << "only with a target";
  EXPECT_EQ(attached_, 1) << "the handler is installed once, at creation";
  // One creation and two reopenings.
  EXPECT_EQ(settled_, 3) << "the dock settles after every open";
}

TEST_F(DashboardWindowsTest, AnInterviewKeepsTheDashboardClosedAMeetingDoesNot) {
  call_mode_ = "interview";
  windows_.open_dashboard();
  windows_.open_dashboard("history");
  EXPECT_EQ(dashboard(), nullptr);
  EXPECT_THAT(notes_, ElementsAre("Talvoruna: End the interview to open the dashboard.",
                                  "Talvoruna: End the interview to open the dashboard."));
  EXPECT_THAT(log_.lines("[dashboard]"),
              ElementsAre("[dashboard] not opened: an interview is running",
                          "[dashboard] not opened: an interview is running"));
  // A refused open leaves the dock alone.
  EXPECT_EQ(settled_, 0);

  // The mode is asked for at every open, so the change takes effect with the next call.
  call_mode_ = "meeting";
  windows_.open_dashboard("history");
  ASSERT_NE(dashboard(), nullptr);
  EXPECT_EQ(dashboard()->spec.url, "index.html?view=dashboard&page=history");

  // Open during an interview: it neither navigates nor comes forward.
  ASSERT_TRUE(host_.hide("dashboard"));
  // The window made during the meeting still exists but is hidden; a refusal that came only before
  // creation would show it here.
  call_mode_ = "interview";
  windows_.open_dashboard("calls:x");
  EXPECT_FALSE(dashboard()->visible);
  EXPECT_TRUE(navigations().empty());
}

TEST_F(DashboardWindowsTest, WelcomeIsMadeOnceAndAfreshAfterItClosed) {
  windows_.show_welcome();
  auto* w = host_.window("welcome");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->spec.url, "index.html?view=welcome");
  EXPECT_EQ(w->title, "Talvoruna");
  EXPECT_EQ(w->spec.size.width, 960);
  EXPECT_EQ(w->spec.size.height, 620);
  // Unlike the dashboard, the onboarding window sets no minimum size.
  EXPECT_FALSE(w->spec.min_size);
  EXPECT_TRUE(w->focused);

  ASSERT_TRUE(host_.hide("welcome"));
  // The window exists but is hidden, so this tells apart a check for visibility from a check for
  // existence.
  windows_.focus_welcome();
  EXPECT_FALSE(host_.window("welcome")->focused) << "hidden: not focused";
  windows_.show_welcome();
  EXPECT_TRUE(host_.window("welcome")->visible);
  EXPECT_TRUE(host_.window("welcome")->focused);

  // After a close the label is free again, so the next request makes a new window instead of
  // showing the old one.
  ASSERT_TRUE(host_.close("welcome"));  // its handler hears the close
  EXPECT_EQ(welcome_events_, 1);
  windows_.focus_welcome();
  EXPECT_EQ(host_.window("welcome"), nullptr) << "focusing never opens it";
  windows_.show_welcome();
  ASSERT_NE(host_.window("welcome"), nullptr);
  ASSERT_TRUE(host_.close("welcome"));
  // One close event from each of the two windows. Had the handler been installed only for the
  // first, this would stay at 1.
  EXPECT_EQ(welcome_events_, 2) << "the new window has a handler of its own";
}

}  // namespace
}  // namespace tv::app
