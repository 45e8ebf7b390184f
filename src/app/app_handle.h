// The application handle: the window host of the running program, for code
// that needs windows, file dialogs or the system's link opener outside a
// page call. The program keeps one, sets it once the host is built and
// clears it when its loop has ended (null before and after, and in tests
// that run no host); the parts that need the host are handed a getter over it.
//
// Threads: any thread may read the pointer; the host's members are called
// on the main thread only (post there through the main runner).
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "port/window_host.h"

namespace tv::app {

class AppHandle {
 public:
  port::WindowHost* window_host() const { return host_.load(std::memory_order_acquire); }
  void set_window_host(port::WindowHost* host) { host_.store(host, std::memory_order_release); }

 private:
  std::atomic<port::WindowHost*> host_{nullptr};
};

// What the parts that take a host getter are given: the handle's host now.
using WindowHostGetter = std::function<port::WindowHost*()>;
WindowHostGetter window_host_getter(std::shared_ptr<const AppHandle> handle);

}  // namespace tv::app
