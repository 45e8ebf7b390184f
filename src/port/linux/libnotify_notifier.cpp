// Notifications through libnotify. The library is set up once with the
// product name as the application name; calls are serialised because
// libnotify keeps process-wide state. Each names the program to the
// desktop: the icon of the theme's name and the desktop entry, by which a
// shell groups the notifications and applies the user's choices for them.
#include <libnotify/notify.h>

#include <cstring>
#include <mutex>
#include <string>

#include "build_config.h"
#include "port/desktop_notifier.h"
#include "port/linux/linux_desktop.h"

namespace tv::port {
namespace {

// The program's icon in the desktop's icon theme.
constexpr const char* kNotificationIcon = "talvoruna";

// A service that reads markup in bodies would turn "<", ">" and "&" of the
// caller's plain text into formatting (or refuse it), so the body is
// escaped for such a service and left alone for the others.
bool service_reads_body_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* c = caps; c; c = c->next)
    if (c->data && std::strcmp(static_cast<const char*>(c->data), "body-markup") == 0)
      markup = true;
  g_list_free_full(caps, g_free);
  return markup;
}

std::string shown_body(std::string_view body) {
  const std::string b(body);
  if (!service_reads_body_markup()) return b;
  gchar* escaped = g_markup_escape_text(b.c_str(), static_cast<gssize>(b.size()));
  std::string out = escaped ? escaped : b;
  g_free(escaped);
  return out;
}

class LibnotifyNotifier final : public DesktopNotifier {
 public:
  Status show(std::string_view title, std::string_view body) override {
    std::lock_guard lock(mu_);
    if (!notify_is_initted() && !notify_init(std::string(build::kProductName).c_str()))
      return err("the notification library could not be started");
    const std::string t(title), b(shown_body(body));
    NotifyNotification* n = notify_notification_new(t.c_str(), b.c_str(), kNotificationIcon);
    if (!n) return err("the notification could not be made");
    notify_notification_set_hint_string(n, "desktop-entry",
                                        std::string(build::kAppIdentifier).c_str());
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
