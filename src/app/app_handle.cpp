#include "app/app_handle.h"

#include <atomic>

namespace tv::app {

namespace {
std::atomic<port::WindowHost*> g_host{nullptr};
}  // namespace

port::WindowHost* app_window_host() { return g_host.load(std::memory_order_acquire); }

void set_app_window_host(port::WindowHost* host) { g_host.store(host, std::memory_order_release); }

}  // namespace tv::app
