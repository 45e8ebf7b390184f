/*
 * Supplies real time and a hand-driven virtual time behind the same interface. Sleepers list their
 * deadline with the clock; on a ManualClock, run_until, run_for and AutoAdvance all go through
 * step, which waits until no listed waiter is due and the group is idle, then jumps to the
 * earliest deadline and wakes whoever is due. One mutex guards both times and the waiter list, and
 * `changed_` tells the driver that a waiter came or went.
 */
#include "runtime/clock.h"

#include <algorithm>

namespace tv {

namespace {

using std::chrono::steady_clock;

class RealClock final : public Clock {
 public:
  SteadyTime now() const override { return std::chrono::steady_clock::now(); }
  SystemTime system_now() const override { return std::chrono::system_clock::now(); }
  // Zero or negative once the deadline has passed, which waiters take as time being up.
  std::chrono::nanoseconds real_wait_slice(SteadyTime deadline) const override {
    return deadline - now();
  }
};

// How long the virtual-time driver looks away between two looks at its
// waiters and group (each look also follows every new or ended wait).
constexpr auto kDriverSlice = std::chrono::microseconds(500);

}  // namespace

Clock& real_clock() {
  static RealClock clock;
  return clock;
}

bool Clock::sleep_until(SteadyTime deadline, std::stop_token stop) const {
  std::mutex mu;
  std::condition_variable_any cv;
  IdleWait idle{IdleWait::Later{}};
  // Declared after `idle` and `cv` so that it is destroyed first: the clock drops its pointers to
  // them while they still exist.
  ClockWait wait(*this, deadline, idle, cv);
  idle.rearm();  // only now that the deadline is listed
  std::unique_lock lock(mu);
  while (!stop.stop_requested()) {
    if (now() >= deadline) return true;
    auto slice = real_wait_slice(deadline);
    if (slice <= std::chrono::nanoseconds::zero()) return true;
    // The predicate is constantly false, so a notification alone does not end this wait; the end
    // of the slice or a stop request does, and the loop then reads the clock again.
    cv.wait_for(lock, stop, slice, [] { return false; });
    // Rearmed only while still early: a thread whose deadline has come has work to do, and
    // counting it as waiting would let virtual time run past it.
    if (now() < deadline) idle.rearm();
  }
  return false;
}

ManualClock::ManualClock(SystemTime system_start)
    : steady_(std::chrono::steady_clock::time_point{std::chrono::hours(1)}),
      system_(system_start) {}

ManualClock::~ManualClock() = default;

SteadyTime ManualClock::now() const {
  std::lock_guard lock(mu_);
  return steady_;
}

SystemTime ManualClock::system_now() const {
  std::lock_guard lock(mu_);
  return system_;
}

// One millisecond of real time however far off the virtual deadline is, since the two do not run
// together.
std::chrono::nanoseconds ManualClock::real_wait_slice(SteadyTime) const {
  return std::chrono::milliseconds(1);
}

void ManualClock::add_waiter(Waiter& w) const {
  {
    std::lock_guard lock(mu_);
    // Only the pointer is stored, so the waiter must stay in place until remove_waiter.
    waiters_.push_back(&w);
  }
  changed_.notify_all();
}

void ManualClock::remove_waiter(Waiter& w) const {
  {
    std::lock_guard lock(mu_);
    std::erase(waiters_, &w);
  }
  changed_.notify_all();
}

// Needs `mu_` held. Time never runs backwards here: an earlier or equal `t` changes nothing. Both
// clocks move by the same distance, and a deadline equal to the new time counts as due. Woken
// waiters stay listed until they remove themselves.
void ManualClock::advance_to_locked(SteadyTime t) {
  if (t <= steady_) return;
  const auto d = t - steady_;
  steady_ = t;
  system_ += std::chrono::duration_cast<SystemTime::duration>(d);
  for (Waiter* w : waiters_) {
    if (w->deadline > steady_) continue;
    w->idle->wake();
    w->cv->notify_all();
  }
}

void ManualClock::advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(mu_);
  advance_to_locked(steady_ + std::chrono::duration_cast<SteadyTime::duration>(d));
}

void ManualClock::set_system_now(SystemTime t) {
  std::lock_guard lock(mu_);
  // Wakes no one, because deadlines are kept on the steady clock alone.
  system_ = t;
}

// A due waiter blocks the next jump until it has taken itself off the list, so it sees the time it
// waited for.
bool ManualClock::settled_locked() const {
  for (const Waiter* w : waiters_)
    if (w->deadline <= steady_) return false;
  return group_.idle();
}

bool ManualClock::wait_idle(std::chrono::nanoseconds limit) {
  const auto real_end = steady_clock::now() + limit;
  std::unique_lock lock(mu_);
  while (!settled_locked()) {
    if (steady_clock::now() >= real_end) return false;
    // Bounded because the group can go idle without a waiter being added or removed.
    changed_.wait_for(lock, kDriverSlice);
  }
  return true;
}

bool ManualClock::step(std::optional<SteadyTime> limit_at, steady_clock::time_point real_end) {
  std::unique_lock lock(mu_);
  while (!settled_locked()) {
    if (steady_clock::now() >= real_end) return false;
    changed_.wait_for(lock, kDriverSlice);
  }
  std::optional<SteadyTime> next;
  for (const Waiter* w : waiters_)
    if (!next || w->deadline < *next) next = w->deadline;
  // With deadlines at +3 and +8 and a limit at +5, one step goes to +3 and, once that waiter has
  // left, the next goes to +5.
  if (limit_at && (!next || *limit_at < *next)) next = limit_at;
  if (!next || *next <= steady_) return false;
  advance_to_locked(*next);
  return true;
}

bool ManualClock::run_until(const std::function<bool()>& done, std::chrono::nanoseconds limit) {
  const auto real_end = steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    // Asked once more, as the condition may have come true just before the time ran out.
    if (steady_clock::now() >= real_end) return done();
    // Let the group settle first, then ask again before moving: a member
    // that ended its work while we looked must not let the clock run past
    // what the caller waits for.
    if (!wait_idle(std::min(real_end, steady_clock::now() + std::chrono::milliseconds(5)) -
                   steady_clock::now()))
      continue;
    if (done()) return true;
    // The short real-time bound brings control back to done() even when the group stays busy.
    if (!step(std::nullopt,
              std::min(real_end, steady_clock::now() + std::chrono::milliseconds(5)))) {
      // Nothing to move to: what comes next comes from outside the group.
      std::unique_lock lock(mu_);
      changed_.wait_for(lock, kDriverSlice);
    }
  }
}

bool ManualClock::run_for(std::chrono::nanoseconds d, std::chrono::nanoseconds limit) {
  const auto real_end = steady_clock::now() + limit;
  const SteadyTime target = now() + std::chrono::duration_cast<SteadyTime::duration>(d);
  for (;;) {
    // Reaching the target is not the end: waiters due exactly then must still run and the group
    // settle.
    if (now() >= target) return wait_idle(real_end - steady_clock::now());
    if (steady_clock::now() >= real_end) return false;
    (void)step(target, real_end);
  }
}

ManualClock::AutoAdvance::AutoAdvance(ManualClock& clock) : clock_(clock) {
  thread_ = std::thread([this] {
    while (!stop_.load()) {
      // Bounded to 5 ms so that `stop_` is looked at again even while the group never settles.
      if (!clock_.step(std::nullopt, steady_clock::now() + std::chrono::milliseconds(5))) {
        std::unique_lock lock(clock_.mu_);
        clock_.changed_.wait_for(lock, kDriverSlice);
      }
    }
  });
}

ManualClock::AutoAdvance::~AutoAdvance() {
  // Must come before the join, as the thread leaves its loop only on this flag.
  stop_.store(true);
  thread_.join();
}

}  // namespace tv
