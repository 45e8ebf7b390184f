// Every thread the program starts has a name; this is the one way to start one.
#pragma once

#include <string>
#include <thread>
#include <utility>

#include "runtime/activity.h"

namespace tv {

// Names the calling thread (cut to the system's 15-byte limit).
void set_current_thread_name(const std::string& name);

// Starts a stoppable thread with a name. `fn` takes a std::stop_token. The
// thread belongs to the activity group of the thread that starts it (see
// runtime/activity.h), and counts as at work from this call on.
template <class F>
std::jthread spawn_named(std::string name, F&& fn) {
  ActivityGroup* group = ActivityGroup::current();
  if (group) group->add_work();
  try {
    return std::jthread(
        [name = std::move(name), fn = std::forward<F>(fn), group](std::stop_token st) mutable {
          ActivityGroup::Member member(group, ActivityGroup::Member::Adopt{});
          set_current_thread_name(name);
          fn(st);
        });
  } catch (...) {
    if (group) group->finish_work();
    throw;
  }
}

}  // namespace tv
