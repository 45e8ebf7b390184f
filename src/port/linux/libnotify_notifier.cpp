// Notifications through libnotify. The library is set up once with the
// product name as the application name; calls are serialised because
// libnotify keeps process-wide state.
#include <libnotify/notify.h>

#include <mutex>
#include <string>

#include "build_config.h"
#include "port/desktop_notifier.h"

namespace tv::port {
namespace {

class LibnotifyNotifier final : public DesktopNotifier {
 public:
  Status show(std::string_view title, std::string_view body) override {
    std::lock_guard lock(mu_);
    if (!notify_is_initted() && !notify_init(std::string(build::kProductName).c_str()))
      return err("the notification library could not be started");
    const std::string t(title), b(body);
    NotifyNotification* n = notify_notification_new(t.c_str(), b.c_str(), nullptr);
    if (!n) return err("the notification could not be made");
    GError* error = nullptr;
    const gboolean shown = notify_notification_show(n, &error);
    g_object_unref(n);
    if (!shown || error) {
      std::string text = error && error->message ? error->message : "unknown error";
      g_clear_error(&error);
      return err(text);
    }
    return {};
  }

 private:
  std::mutex mu_;
};

}  // namespace

std::shared_ptr<DesktopNotifier> libnotify_notifier() {
  static const auto notifier = std::make_shared<LibnotifyNotifier>();
  return notifier;
}

}  // namespace tv::port
