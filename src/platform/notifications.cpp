#include "platform/notifications.h"

#include <atomic>
#include <string>

#include "platform/app_log.h"
#include "port/desktop_notifier.h"

namespace tv {
namespace {

std::atomic<bool>& ready_flag() {
  static std::atomic<bool> ready{false};
  return ready;
}

}  // namespace

void mark_application_ready() { ready_flag().store(true, std::memory_order_release); }

bool application_ready() { return ready_flag().load(std::memory_order_acquire); }

void reset_application_ready_for_tests() { ready_flag().store(false); }

void show_notification(std::string_view title, std::string_view body) {
  if (!application_ready()) {
    append_log_line("[notify] not ready yet, dropped \"" + std::string(title) + "\"");
    return;
  }
  auto shown = port::desktop_notifier()->show(title, body);
  if (!shown.ok())
    append_log_line("[notify] could not show \"" + std::string(title) + "\": " + shown.error());
}

}  // namespace tv
