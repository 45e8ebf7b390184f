// Virtual time that moves only when a task sleeps on it: each sleep jumps to
// its deadline, and after every jump `on_step` lets the test's script act at
// the new instant. So every wait is exact and takes no real time; HTTP
// requests still run on the client's own (real) limits.
#pragma once

#include <functional>
#include <mutex>

#include "runtime/clock.h"

namespace tv::testing {

class SteppingClock : public Clock {
 public:
  SteadyTime now() const override {
    std::lock_guard lock(mu_);
    return steady_;
  }
  SystemTime system_now() const override {
    std::lock_guard lock(mu_);
    return system_;
  }
  std::chrono::nanoseconds real_wait_slice(SteadyTime deadline) const override {
    {
      std::lock_guard lock(mu_);
      if (deadline > steady_) {
        system_ += std::chrono::duration_cast<SystemTime::duration>(deadline - steady_);
        steady_ = deadline;
      }
    }
    if (on_step) on_step();
    return std::chrono::nanoseconds(0);
  }
  std::function<void()> on_step;

 private:
  mutable std::mutex mu_;
  mutable SteadyTime steady_{std::chrono::hours(1)};
  mutable SystemTime system_{std::chrono::seconds(1'700'000'000)};
};

}  // namespace tv::testing
