#include "runtime/clock.h"

#include <condition_variable>

namespace tv {

namespace {

class RealClock final : public Clock {
 public:
  SteadyTime now() const override { return std::chrono::steady_clock::now(); }
  SystemTime system_now() const override { return std::chrono::system_clock::now(); }
  std::chrono::nanoseconds real_wait_slice(SteadyTime deadline) const override {
    return deadline - now();
  }
};

}  // namespace

Clock& real_clock() {
  static RealClock clock;
  return clock;
}

bool Clock::sleep_until(SteadyTime deadline, std::stop_token stop) const {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  while (!stop.stop_requested()) {
    if (now() >= deadline) return true;
    auto slice = real_wait_slice(deadline);
    if (slice <= std::chrono::nanoseconds::zero()) return true;
    cv.wait_for(lock, stop, slice, [] { return false; });
  }
  return false;
}

ManualClock::ManualClock(SystemTime system_start)
    : steady_(std::chrono::steady_clock::time_point{std::chrono::hours(1)}), system_(system_start) {}

SteadyTime ManualClock::now() const {
  std::lock_guard lock(mu_);
  return steady_;
}

SystemTime ManualClock::system_now() const {
  std::lock_guard lock(mu_);
  return system_;
}

std::chrono::nanoseconds ManualClock::real_wait_slice(SteadyTime) const {
  return std::chrono::milliseconds(1);
}

void ManualClock::advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(mu_);
  steady_ += d;
  system_ += std::chrono::duration_cast<SystemTime::duration>(d);
}

void ManualClock::set_system_now(SystemTime t) {
  std::lock_guard lock(mu_);
  system_ = t;
}

}  // namespace tv
