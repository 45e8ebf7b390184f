// Every thread the program starts has a name; this is the one way to start one.
#pragma once

#include <string>
#include <thread>
#include <utility>

namespace tv {

// Names the calling thread (cut to the system's 15-byte limit).
void set_current_thread_name(const std::string& name);

// Starts a stoppable thread with a name. `fn` takes a std::stop_token.
template <class F>
std::jthread spawn_named(std::string name, F&& fn) {
  return std::jthread([name = std::move(name), fn = std::forward<F>(fn)](std::stop_token st) mutable {
    set_current_thread_name(name);
    fn(st);
  });
}

}  // namespace tv
