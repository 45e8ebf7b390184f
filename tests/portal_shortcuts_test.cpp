// The desktop portal's global shortcuts on a private session bus, against a
// stand-in portal (tests/fixtures/portal): the calls the program makes, the
// mapping of Activated and Deactivated to press and release, and a portal
// that refuses or is not there at all.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "port/linux/portal_global_shortcuts.h"
#include "support/session_bus.h"
#include "support/x_session.h"

using namespace std::chrono_literals;
using namespace tv::testing;
using tv::port::native::PortalGlobalShortcuts;

namespace {

constexpr const char* kPortalBusName = "org.freedesktop.portal.Desktop";

// What the portal client told the program.
struct Heard {
  std::mutex mu;
  std::vector<std::pair<std::string, bool>> events;
  std::vector<std::string> log;
  bool logged(const std::string& text) {
    std::lock_guard lock(mu);
    for (const auto& l : log)
      if (l == text) return true;
    return false;
  }
  std::vector<std::pair<std::string, bool>> seen() {
    std::lock_guard lock(mu);
    return events;
  }
};

std::unique_ptr<PortalGlobalShortcuts> start_client(Heard& heard) {
  PortalGlobalShortcuts::Options o;
  o.bus_address = session_bus_address();
  o.shortcuts = {{"dictation", "Hold to dictate", "CTRL+LOGO+space"},
                 {"dashboard", "Open the dashboard", "CTRL+ALT+d"}};
  o.on_event = [&heard](const std::string& id, bool pressed) {
    std::lock_guard lock(heard.mu);
    heard.events.emplace_back(id, pressed);
  };
  o.log = [&heard](std::string_view line) {
    std::lock_guard lock(heard.mu);
    heard.log.emplace_back(line);
  };
  return PortalGlobalShortcuts::start(std::move(o));
}

// The stand-in portal in `mode` ("accept" or "refuse"), once it owns the name.
struct StandInPortal {
  explicit StandInPortal(const std::string& mode) {
    process.emplace(
        std::vector<std::string>{
            "/usr/bin/python3",
            std::string(TALVORUNA_SOURCE_DIR) + "/tests/fixtures/portal/global_shortcuts_portal.py",
            mode},
        std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + session_bus_address()});
    up = wait_for_bus_name(kPortalBusName);
  }
  ~StandInPortal() {
    process.reset();
    // The next test's portal must not meet this one's name.
    eventually([] { return !wait_for_bus_name(kPortalBusName, 0ms); });
  }
  std::string control(const std::string& method, const std::string& arg = "") const {
    std::vector<std::string> argv = {"gdbus",
                                     "call",
                                     "--session",
                                     "--dest",
                                     kPortalBusName,
                                     "--object-path",
                                     "/org/freedesktop/portal/desktop",
                                     "--method",
                                     "com.talvoruna.TestPortal." + method};
    if (!arg.empty()) argv.push_back(arg);
    return capture_output(argv, {"DBUS_SESSION_BUS_ADDRESS=" + session_bus_address()});
  }
  std::optional<ChildProcess> process;
  bool up = false;
};

TEST(PortalShortcuts, ABoundSessionTurnsActivatedAndDeactivatedIntoPressAndRelease) {
  StandInPortal portal("accept");
  ASSERT_TRUE(portal.up);
  Heard heard;
  auto client = start_client(heard);
  ASSERT_TRUE(
      eventually([&] { return heard.logged("[dictation-key] shortcuts portal: bound 2"); }));

  // One session, the shortcuts bound to it with their descriptions and
  // preferred triggers, each request with a handle token of the program.
  const std::string calls = portal.control("Calls");
  EXPECT_NE(calls.find("CreateSession"), std::string::npos) << calls;
  EXPECT_NE(calls.find("session_handle_token"), std::string::npos) << calls;
  EXPECT_NE(calls.find("BindShortcuts"), std::string::npos) << calls;
  EXPECT_NE(calls.find("CTRL+LOGO+space"), std::string::npos) << calls;
  EXPECT_NE(calls.find("Open the dashboard"), std::string::npos) << calls;

  portal.control("Press", "dictation");
  portal.control("Release", "dictation");
  portal.control("Press", "dashboard");
  ASSERT_TRUE(eventually([&] { return heard.seen().size() == 3; }));
  EXPECT_EQ(heard.seen(), (std::vector<std::pair<std::string, bool>>{
                              {"dictation", true}, {"dictation", false}, {"dashboard", true}}));

  // The session is closed with the client.
  client.reset();
  EXPECT_NE(portal.control("Calls").find("Close"), std::string::npos);
}

TEST(PortalShortcuts, ARefusingOrMissingPortalIsLoggedAndGivesNoPresses) {
  {
    StandInPortal portal("refuse");
    ASSERT_TRUE(portal.up);
    Heard heard;
    auto client = start_client(heard);
    ASSERT_TRUE(
        eventually([&] { return heard.logged("[dictation-key] shortcuts portal: refused"); }));
    portal.control("Press", "dictation");
    EXPECT_TRUE(heard.seen().empty());
    // Nothing was bound to a session the user refused.
    EXPECT_EQ(portal.control("Calls").find("BindShortcuts"), std::string::npos);
  }
  Heard heard;
  auto client = start_client(heard);
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(heard.mu);
    return !heard.log.empty() &&
           heard.log[0].rfind("[dictation-key] shortcuts portal: not offered (", 0) == 0;
  }));
}

}  // namespace
