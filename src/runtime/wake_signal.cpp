#include "runtime/wake_signal.h"

namespace tv {

void WakeSignal::notify() {
  {
    std::lock_guard lock(mu_);
    raised_ = true;
  }
  cv_.notify_all();
}

bool WakeSignal::take() {
  std::lock_guard lock(mu_);
  bool was = raised_;
  raised_ = false;
  return was;
}

WakeResult WakeSignal::wait_until(SteadyTime deadline, std::stop_token stop, const Clock& clock) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (raised_) {
      raised_ = false;
      return WakeResult::Woken;
    }
    if (stop.stop_requested()) return WakeResult::Stopped;
    if (clock.now() >= deadline) return WakeResult::TimedOut;
    auto slice = clock.real_wait_slice(deadline);
    if (slice <= std::chrono::nanoseconds::zero()) return WakeResult::TimedOut;
    cv_.wait_for(lock, stop, slice, [this] { return raised_; });
  }
}

WakeResult WakeSignal::wait(std::stop_token stop) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, stop, [this] { return raised_; });
  if (raised_) {
    raised_ = false;
    return WakeResult::Woken;
  }
  return WakeResult::Stopped;
}

}  // namespace tv
