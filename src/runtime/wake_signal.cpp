#include "runtime/wake_signal.h"

#include <algorithm>

namespace tv {

namespace {

// Keeps a counted wait on the signal's list while it lasts.
class Listed {
 public:
  Listed(std::vector<IdleWait*>& list, IdleWait& wait) : list_(list), wait_(wait) {
    if (wait_.counted()) list_.push_back(&wait_);
  }
  ~Listed() {
    if (wait_.counted()) std::erase(list_, &wait_);
  }
  Listed(const Listed&) = delete;
  Listed& operator=(const Listed&) = delete;

 private:
  std::vector<IdleWait*>& list_;
  IdleWait& wait_;
};

}  // namespace

void WakeSignal::notify() {
  {
    std::lock_guard lock(mu_);
    raised_ = true;
    for (IdleWait* w : waiting_) w->wake();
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
  // Counted as waiting from the loop's rearm(), once the deadline is listed.
  IdleWait idle{IdleWait::Later{}};
  std::unique_lock lock(mu_);
  if (raised_) {
    raised_ = false;
    return WakeResult::Woken;
  }
  Listed listed(waiting_, idle);
  ClockWait timed(clock, deadline, idle, cv_);
  for (;;) {
    if (raised_) {
      raised_ = false;
      return WakeResult::Woken;
    }
    if (stop.stop_requested()) return WakeResult::Stopped;
    if (clock.now() >= deadline) return WakeResult::TimedOut;
    auto slice = clock.real_wait_slice(deadline);
    if (slice <= std::chrono::nanoseconds::zero()) return WakeResult::TimedOut;
    idle.rearm();
    cv_.wait_for(lock, stop, slice, [this] { return raised_; });
  }
}

WakeResult WakeSignal::wait(std::stop_token stop) {
  // Counted as waiting from the loop's rearm(), once it is on the list.
  IdleWait idle{IdleWait::Later{}};
  std::unique_lock lock(mu_);
  Listed listed(waiting_, idle);
  while (!raised_ && !stop.stop_requested()) {
    idle.rearm();
    cv_.wait(lock, stop, [this] { return raised_; });
  }
  if (raised_) {
    raised_ = false;
    return WakeResult::Woken;
  }
  return WakeResult::Stopped;
}

}  // namespace tv
