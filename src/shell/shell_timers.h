// Delayed work of the shell's small windows (the popover's focus retries,
// the tour's opening, the strip's hiding, the bar's glide and dock checks).
// The work itself touches windows, so it always runs on the main thread.
// Nothing is ever cancelled: work that must not act any more checks state
// of its own when it runs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/clock.h"

namespace tv {
class TaskPool;
class MainRunner;
}  // namespace tv

namespace tv::app {

class ShellTimers {
 public:
  virtual ~ShellTimers() = default;
  // The monotonic time the delays are measured on.
  virtual SteadyTime now() const = 0;
  // Runs `fn` on the main thread once `delay` has passed. Any thread.
  virtual void after(Millis delay, std::function<void()> fn) = 0;
};

// Sleeps on `pool`, then posts to the main thread through `main`. Work is
// dropped when the pool's shutdown ends its sleep, and when these timers are
// gone by the time it is due (their
// owner, whose members the work touches, has gone with them). The pool
// outlives the timers.
std::shared_ptr<ShellTimers> make_real_shell_timers(TaskPool& pool,
                                                    std::shared_ptr<MainRunner> main);

// For tests: time moves only by advance(), which runs the due work inline,
// earliest first (work scheduled by work runs in the same advance when it
// falls due within it).
class ManualShellTimers final : public ShellTimers {
 public:
  SteadyTime now() const override { return clock_.now(); }
  void after(Millis delay, std::function<void()> fn) override;
  void advance(std::chrono::nanoseconds d);
  std::size_t pending() const;

 private:
  struct Entry {
    SteadyTime due;
    std::uint64_t order;
    std::function<void()> fn;
  };
  ManualClock clock_;
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
  std::uint64_t next_order_ = 0;
};

}  // namespace tv::app
