// Fire-and-forget desktop notifications for background code. A
// notification asked for before the application is ready (the shell calls
// mark_application_ready() during start-up) is dropped with a log line;
// there is no queue and no retry.
//
// Threads: show from any thread or task; it blocks for one D-Bus round
// trip. mark_application_ready from the main thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

#include "port/ports.h"
#include "runtime/result.h"

namespace tv {

class Notifications {
 public:
  // Shows them through `ports`' desktop notifier.
  explicit Notifications(std::shared_ptr<port::Ports> ports);

  // Shows the notification, or logs why it could not. The log names the
  // title, never the body.
  void show(std::string_view title, std::string_view body);
  // As show(), and says whether the desktop took the notification: a
  // failure also when it was dropped before the application was ready.
  Status try_show(std::string_view title, std::string_view body);

  // Set once by the shell when the application is set up; never cleared.
  void mark_application_ready();
  bool application_ready() const;

 private:
  std::shared_ptr<port::Ports> ports_;
  std::atomic<bool> ready_{false};
};

// A `notify` hook over `notifications` (which it keeps alive).
std::function<void(std::string_view title, std::string_view body)> notify_through(
    std::shared_ptr<Notifications> notifications);

}  // namespace tv
