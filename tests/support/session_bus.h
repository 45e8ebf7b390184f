// A private D-Bus session bus for the test process, and the real services
// tests run on it: gnome-keyring's Secret Service and a stand-in
// notification daemon (python3-dbusmock's notification_daemon template).
//
// Libraries keep their session-bus connection for the life of the process,
// so there is one private bus per test process: it is started on first use,
// DBUS_SESSION_BUS_ADDRESS points at it from then on, and everything is
// stopped when the process exits (or killed by the kernel if it dies first).
// Call these from the test's main thread, before any library has opened the
// session bus.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tv::testing {

// Starts the bus if needed and returns its address.
const std::string& session_bus_address();

// Waits until `name` has an owner on the private bus.
bool wait_for_bus_name(const std::string& name,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

// gnome-keyring's Secret Service, its "login" collection unlocked with a
// test password; its files live in a private folder.
void start_secret_service();

// A notification daemon that records each call it gets.
void start_notification_daemon();

struct BusCall {
  std::string method;
  // Each argument as text: strings as they are, other values in GVariant text form.
  std::vector<std::string> args;
};
// The calls the notification daemon got so far, oldest first.
std::vector<BusCall> notification_daemon_calls();
void clear_notification_daemon_calls();

}  // namespace tv::testing
