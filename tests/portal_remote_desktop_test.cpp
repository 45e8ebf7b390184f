// The desktop portal's RemoteDesktop keyboard on a private session bus,
// against a stand-in portal (tests/fixtures/portal): the keyboard alone is
// asked for, to persist; the restore token handed out is kept and offered
// at the next start; the paste's keys go out as key symbols; a refusing or
// missing portal gives no keyboard, so the next route is taken.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "port/keystrokes.h"
#include "port/linux/linux_desktop.h"
#include "support/session_bus.h"
#include "support/x_session.h"

using namespace std::chrono_literals;
using namespace tv::testing;

namespace {

struct RemoteDesktopStandIn {
  explicit RemoteDesktopStandIn(const std::string& mode) {
    process.emplace(std::vector<std::string>{"/usr/bin/python3",
                                             std::string(TALVORUNA_SOURCE_DIR) +
                                                 "/tests/fixtures/portal/remote_desktop_portal.py",
                                             mode},
                    std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + session_bus_address()});
    up = wait_for_bus_name("org.freedesktop.portal.Desktop");
  }
  ~RemoteDesktopStandIn() {
    process.reset();
    eventually([] { return !wait_for_bus_name("org.freedesktop.portal.Desktop", 0ms); });
  }
  std::string calls() const {
    return capture_output(
        {"gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop", "--object-path",
         "/org/freedesktop/portal/desktop", "--method", "com.talvoruna.TestPortal.Calls"},
        {"DBUS_SESSION_BUS_ADDRESS=" + session_bus_address()});
  }
  std::optional<ChildProcess> process;
  bool up = false;
};

struct TokenStore {
  std::optional<std::string> token;
  std::vector<std::string> saved;
  tv::port::native::RemoteDesktopOptions options() {
    tv::port::native::RemoteDesktopOptions o;
    o.bus_address = session_bus_address();
    o.load_token = [this] { return token; };
    o.save_token = [this](const std::string& t) {
      saved.push_back(t);
      token = t;
    };
    return o;
  }
};

TEST(PortalRemoteDesktop, TheKeyboardIsAskedOnceAndItsRestoreTokenKept) {
  RemoteDesktopStandIn portal("accept");
  ASSERT_TRUE(portal.up);
  TokenStore store;
  {
    auto keys = tv::port::native::portal_remote_desktop_keystrokes(store.options());
    ASSERT_TRUE(keys);
    auto sim = keys->create();
    ASSERT_TRUE(sim);
    ASSERT_TRUE((*sim)->key_down(tv::port::Key::control()));
    ASSERT_TRUE((*sim)->key_down(tv::port::Key::typing(U'v')));
    ASSERT_TRUE((*sim)->key_up(tv::port::Key::typing(U'v')));
    ASSERT_TRUE((*sim)->key_up(tv::port::Key::control()));
  }
  EXPECT_EQ(store.saved, std::vector<std::string>{"restore-1"});
  std::string calls = portal.calls();
  // The keyboard alone (1), kept until revoked (2), no token the first time.
  EXPECT_NE(calls.find(R"("types": 1)"), std::string::npos) << calls;
  EXPECT_NE(calls.find(R"("persist_mode": 2)"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("restore_token"), std::string::npos) << calls;
  // Control_L and v, down then up, in order.
  const std::string keys_seen =
      R"("keysym": 65507, "state": 1}, {"method": "NotifyKeyboardKeysym", "keysym": 118, )"
      R"("state": 1}, {"method": "NotifyKeyboardKeysym", "keysym": 118, "state": 0}, )"
      R"({"method": "NotifyKeyboardKeysym", "keysym": 65507, "state": 0})";
  EXPECT_NE(calls.find(keys_seen), std::string::npos) << calls;

  // The next start offers the kept token and keeps the new one.
  auto again = tv::port::native::portal_remote_desktop_keystrokes(store.options());
  ASSERT_TRUE(again);
  calls = portal.calls();
  EXPECT_NE(calls.find(R"("restore_token": "restore-1")"), std::string::npos) << calls;
  EXPECT_EQ(store.saved, (std::vector<std::string>{"restore-1", "restore-2"}));
}

TEST(PortalRemoteDesktop, ARefusingOrMissingPortalGivesNoKeyboard) {
  {
    RemoteDesktopStandIn portal("refuse");
    ASSERT_TRUE(portal.up);
    TokenStore store;
    EXPECT_EQ(tv::port::native::portal_remote_desktop_keystrokes(store.options()), nullptr);
    EXPECT_TRUE(store.saved.empty());
  }
  TokenStore store;
  EXPECT_EQ(tv::port::native::portal_remote_desktop_keystrokes(store.options()), nullptr);
}

}  // namespace
