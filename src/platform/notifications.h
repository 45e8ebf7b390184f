// Fire-and-forget desktop notifications for background code. A
// notification asked for before the application is ready (the shell calls
// mark_application_ready() during start-up) is dropped with a log line;
// there is no queue and no retry.
//
// Threads: show_notification from any thread or task; it blocks for one
// D-Bus round trip. mark_application_ready from the main thread.
#pragma once

#include <string_view>

namespace tv {

// Shows the notification, or logs why it could not. The log names the
// title, never the body.
void show_notification(std::string_view title, std::string_view body);

// Set once by the shell when the application is set up; never cleared.
void mark_application_ready();
bool application_ready();

// Back to "not ready", for tests.
void reset_application_ready_for_tests();

}  // namespace tv
