// Time sources. Code that waits or measures takes a Clock so that tests can
// drive time by hand; deadlines and back-offs use the monotonic clock, and
// only timestamps that are sent or stored read the wall clock.
#pragma once

#include <chrono>
#include <mutex>
#include <stop_token>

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
};

// The process's real clocks.
Clock& real_clock();

// A clock that only moves when a test says so.
class ManualClock : public Clock {
 public:
  explicit ManualClock(SystemTime system_start = SystemTime{std::chrono::seconds(1'700'000'000)});
  SteadyTime now() const override;
  SystemTime system_now() const override;
  std::chrono::nanoseconds real_wait_slice(SteadyTime deadline) const override;
  void advance(std::chrono::nanoseconds d);
  void set_system_now(SystemTime t);

 private:
  mutable std::mutex mu_;
  SteadyTime steady_;
  SystemTime system_;
};

}  // namespace tv
