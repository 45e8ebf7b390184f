// Desktop notifications: a title and a body, shown by the desktop's
// notification service with its defaults (no icon, sound or action). On
// this platform that is the freedesktop notification service (libnotify).
//
// Threads: any thread. show() is a blocking D-Bus round trip; it does not
// wait for the user.
#pragma once

#include <memory>
#include <string_view>

#include "runtime/result.h"

namespace tv::port {

class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;
  // Fails with the service's error text when the notification was not shown.
  virtual Status show(std::string_view title, std::string_view body) = 0;
};

}  // namespace tv::port
