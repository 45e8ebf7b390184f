// Time sources. Code that waits or measures takes a Clock so that tests can
// drive time by hand; deadlines and back-offs use the monotonic clock, and
// only timestamps that are sent or stored read the wall clock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "runtime/activity.h"

namespace tv {

using SteadyTime = std::chrono::steady_clock::time_point;
using SystemTime = std::chrono::system_clock::time_point;
using Millis = std::chrono::milliseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyTime now() const = 0;
  virtual SystemTime system_now() const = 0;
  // How long a waiter may block in real time before it must look at now()
  // again. The real clock answers the whole remaining time; a manual clock
  // answers a short poll so that advance() is seen promptly.
  virtual std::chrono::nanoseconds real_wait_slice(SteadyTime deadline) const = 0;

  // Sleeps until `deadline` or until `stop` is requested. Returns false when
  // the sleep ended because of the stop request.
  bool sleep_until(SteadyTime deadline, std::stop_token stop) const;
  bool sleep_for(std::chrono::nanoseconds d, std::stop_token stop) const {
    return sleep_until(now() + d, std::move(stop));
  }

  // One thread waiting on this clock until `deadline`. Virtual time needs
  // to know every deadline and to wake the waiter (`idle`) when it moves
  // past it; the real clock ignores both calls.
  struct Waiter {
    SteadyTime deadline;
    IdleWait* idle;
    std::condition_variable_any* cv;  // notified when the deadline has come
  };
  virtual void add_waiter(Waiter&) const {}
  virtual void remove_waiter(Waiter&) const {}
};

// Registers a waiter for as long as it lives.
class ClockWait {
 public:
  ClockWait(const Clock& clock, SteadyTime deadline, IdleWait& idle,
            std::condition_variable_any& cv)
      : clock_(clock), waiter_{deadline, &idle, &cv} {
    clock_.add_waiter(waiter_);
  }
  ~ClockWait() { clock_.remove_waiter(waiter_); }
  ClockWait(const ClockWait&) = delete;
  ClockWait& operator=(const ClockWait&) = delete;

 private:
  const Clock& clock_;
  Clock::Waiter waiter_;
};

// The process's real clocks.
Clock& real_clock();

// A clock that only moves when a test says so: by hand (advance), or as
// virtual time, which jumps to the next deadline that a waiter waits for as
// soon as every thread of the clock's group (group()) and every waiter
// that is due has nothing left to do but wait.
class ManualClock : public Clock {
 public:
  explicit ManualClock(SystemTime system_start = SystemTime{std::chrono::seconds(1'700'000'000)});
  ~ManualClock() override;
  SteadyTime now() const override;
  SystemTime system_now() const override;
  std::chrono::nanoseconds real_wait_slice(SteadyTime deadline) const override;
  void add_waiter(Waiter& w) const override;
  void remove_waiter(Waiter& w) const override;
  // Moves both clocks on and wakes the waiters whose deadline has come.
  void advance(std::chrono::nanoseconds d);
  void set_system_now(SystemTime t);

  // The threads that virtual time waits for (see runtime/activity.h).
  ActivityGroup& group() { return group_; }

  // Virtual time on the calling thread until `done` holds: each step waits
  // until the group is idle, then moves to the earliest deadline. A step
  // with no deadline to go to waits a moment of real time for threads
  // outside the group. False when `limit` of real time ran out first.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::nanoseconds limit = std::chrono::seconds(30));
  // Virtual time for `d` exactly: through every deadline on the way, then
  // to now + d once the group is idle again. False when `limit` of real
  // time ran out first.
  bool run_for(std::chrono::nanoseconds d,
               std::chrono::nanoseconds limit = std::chrono::seconds(30));
  // Waits until the group is idle and no waiter that is due still waits.
  bool wait_idle(std::chrono::nanoseconds limit = std::chrono::seconds(30));

  // Virtual time on a thread of its own for as long as this lives, for
  // tests whose own thread blocks in the code under test.
  class AutoAdvance {
   public:
    explicit AutoAdvance(ManualClock& clock);
    ~AutoAdvance();
    AutoAdvance(const AutoAdvance&) = delete;
    AutoAdvance& operator=(const AutoAdvance&) = delete;

   private:
    ManualClock& clock_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
  };

 private:
  // One step: settles, then moves to the next deadline up to `limit_at`
  // (none: unbounded). False when nothing was left to move to.
  bool step(std::optional<SteadyTime> limit_at, std::chrono::steady_clock::time_point real_end);
  bool settled_locked() const;
  void advance_to_locked(SteadyTime t);

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  SteadyTime steady_;
  SystemTime system_;
  mutable std::vector<Waiter*> waiters_;
  ActivityGroup group_;
};

}  // namespace tv
