// A fixed-period ticker for periodic work, on a stop token and a Clock.
#pragma once

#include <chrono>
#include <stop_token>

#include "runtime/clock.h"

namespace tv {

class Ticker {
 public:
  Ticker(std::chrono::nanoseconds period, const Clock& clock = real_clock())
      : period_(period), clock_(clock), next_(clock.now() + period) {}

  // Waits for the next tick. Ticks that were missed are skipped, not
  // bunched. False when `stop` was requested.
  bool wait_next(std::stop_token stop) {
    if (!clock_.sleep_until(next_, stop)) return false;
    auto now = clock_.now();
    next_ += period_;
    if (next_ <= now) next_ = now + period_;
    return true;
  }

 private:
  std::chrono::nanoseconds period_;
  const Clock& clock_;
  SteadyTime next_;
};

}  // namespace tv
