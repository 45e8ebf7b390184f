// A wake-up signal: one side raises it, a loop waits for it with a deadline
// and a stop token. Raising it while nobody waits is remembered once, so a
// wake-up is never lost between two waits.
#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <vector>

#include "runtime/activity.h"

#include "runtime/clock.h"

namespace tv {

enum class WakeResult { Woken, TimedOut, Stopped };

class WakeSignal {
 public:
  void notify();
  // Waits until notified, `deadline` passes on `clock`, or `stop` is requested.
  WakeResult wait_until(SteadyTime deadline, std::stop_token stop,
                        const Clock& clock = real_clock());
  WakeResult wait_for(std::chrono::nanoseconds d, std::stop_token stop,
                      const Clock& clock = real_clock()) {
    return wait_until(clock.now() + d, std::move(stop), clock);
  }
  // Waits with no deadline.
  WakeResult wait(std::stop_token stop);
  // Clears a remembered notification; returns whether one was pending.
  bool take();

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool raised_ = false;
  std::vector<IdleWait*> waiting_;  // counted waits to wake at the next notify
};

}  // namespace tv
