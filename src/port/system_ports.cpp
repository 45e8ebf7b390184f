/*
 * Keeps one process-wide set of makers behind a mutex; a caller gets a copy, which a later set
 * does not change.
 */
#include "port/system_ports.h"

#include <mutex>

namespace tv::port {
namespace {

std::mutex& makers_mutex() {
  static std::mutex mu;
  return mu;
}

SystemPortMakers& makers() {
  static SystemPortMakers m;
  return m;
}

}  // namespace

void set_system_port_makers(SystemPortMakers m) {
  std::lock_guard lock(makers_mutex());
  makers() = std::move(m);
}

SystemPortMakers system_port_makers() {
  std::lock_guard lock(makers_mutex());
  return makers();
}

}  // namespace tv::port
