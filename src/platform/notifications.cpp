/*
 * Passes notifications to the desktop notifier once the application is marked ready, and writes
 * one log line for a notification that is dropped or fails. show is try_show with the status
 * thrown away, and notify_through wraps show for code that takes a plain function.
 */
#include "platform/notifications.h"

#include <string>
#include <utility>

#include "platform/app_log.h"
#include "port/desktop_notifier.h"

namespace tv {

Notifications::Notifications(std::shared_ptr<port::Ports> ports) : ports_(std::move(ports)) {}

// Release here pairs with acquire in application_ready: a thread that sees true also sees what
// this thread wrote before the call.
void Notifications::mark_application_ready() { ready_.store(true, std::memory_order_release); }

bool Notifications::application_ready() const { return ready_.load(std::memory_order_acquire); }

void Notifications::show(std::string_view title, std::string_view body) {
  (void)try_show(title, body);
}

Status Notifications::try_show(std::string_view title, std::string_view body) {
  if (!application_ready()) {
    append_log_line("[notify] not ready yet, dropped \"" + std::string(title) + "\"");
    return err("the application is not ready yet");
  }
  auto notifier = ports_->desktop_notifier();
  // A null notifier becomes an error status, so it is logged and returned like a failed show.
  auto shown = notifier ? notifier->show(title, body) : Status(err("no notification service"));
  if (!shown.ok())
    append_log_line("[notify] could not show \"" + std::string(title) + "\": " + shown.error());
  return shown;
}

std::function<void(std::string_view, std::string_view)> notify_through(
    std::shared_ptr<Notifications> notifications) {
  return [notifications = std::move(notifications)](std::string_view title, std::string_view body) {
    notifications->show(title, body);
  };
}

}  // namespace tv
