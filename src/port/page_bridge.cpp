#include "port/page_bridge.h"

#include <mutex>

namespace tv::port {

namespace {
std::mutex g_mu;
std::shared_ptr<PageEvents> g_events;
}  // namespace

std::shared_ptr<PageEvents> page_events() {
  std::lock_guard lock(g_mu);
  return g_events;
}

void set_page_events(std::shared_ptr<PageEvents> events) {
  std::lock_guard lock(g_mu);
  g_events = std::move(events);
}

}  // namespace tv::port
