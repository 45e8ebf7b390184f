#include "port/desktop_notifier.h"

#include <mutex>

namespace tv::port {
namespace {

std::mutex& notifier_mutex() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<DesktopNotifier>& installed() {
  static std::shared_ptr<DesktopNotifier> notifier;
  return notifier;
}

}  // namespace

std::shared_ptr<DesktopNotifier> desktop_notifier() {
  std::lock_guard lock(notifier_mutex());
  if (!installed()) installed() = libnotify_notifier();
  return installed();
}

void set_desktop_notifier(std::shared_ptr<DesktopNotifier> notifier) {
  std::lock_guard lock(notifier_mutex());
  installed() = std::move(notifier);
}

ScopedDesktopNotifier::ScopedDesktopNotifier(std::shared_ptr<DesktopNotifier> notifier) {
  std::lock_guard lock(notifier_mutex());
  previous_ = std::move(installed());
  installed() = std::move(notifier);
}

ScopedDesktopNotifier::~ScopedDesktopNotifier() {
  std::lock_guard lock(notifier_mutex());
  installed() = std::move(previous_);
}

}  // namespace tv::port
