/*
 * Holds the process-wide notifier in a slot that the getter fills through a factory and that
 * callers can replace, for good or for a scope.
 */
#include "port/desktop_notifier.h"

#include "port/port_slot.h"
#include "port/system_ports.h"

namespace tv::port {
namespace {

// A function-local static is built on first use, so even another source's static initialiser can
// call this.
PortSlot<DesktopNotifier>& slot() {
  static PortSlot<DesktopNotifier> s;
  return s;
}

}  // namespace

std::shared_ptr<DesktopNotifier> desktop_notifier() {
  return slot().get([] {
    return make_system_port<DesktopNotifier>([](auto& m) -> auto& { return m.desktop_notifier; });
  });
}

void set_desktop_notifier(std::shared_ptr<DesktopNotifier> notifier) {
  slot().set(std::move(notifier));
}

ScopedDesktopNotifier::ScopedDesktopNotifier(std::shared_ptr<DesktopNotifier> notifier)
    : previous_(slot().exchange(std::move(notifier))) {}

ScopedDesktopNotifier::~ScopedDesktopNotifier() { slot().set(std::move(previous_)); }

}  // namespace tv::port
