/*
 * Two ways of running work after a delay. The real timers let a pool worker sleep through the
 * delay and then post the work to the main thread; each queued task carries its own share of a
 * flag that the destructor clears, so it can tell whether the timers still exist. The manual
 * timers keep a list that advance() works through on the calling thread.
 */
#include "shell/shell_timers.h"

#include <algorithm>
#include <atomic>

#include "runtime/main_thread.h"
#include "runtime/required.h"
#include "runtime/task_pool.h"

namespace tv::app {

namespace {

class RealShellTimers final : public ShellTimers {
 public:
  RealShellTimers(TaskPool& pool, std::shared_ptr<MainRunner> main)
      : pool_(pool), main_(required(std::move(main), "the main-thread runner")) {}
  ~RealShellTimers() override { *alive_ = false; }
  SteadyTime now() const override { return real_clock().now(); }
  void after(Millis delay, std::function<void()> fn) override {
    pool_.post([alive = alive_, delay, fn = std::move(fn), &pool = pool_, main = main_]() mutable {
      // A delay of zero or less skips the sleep, but the work still goes through the pool and the
      // main thread rather than running inline.
      if (delay.count() > 0 && !real_clock().sleep_for(delay, pool.stop_token())) return;
      if (!*alive) return;
      // Checked again on the main thread, where the owner is destroyed.
      main->post([alive, fn = std::move(fn)] {
        if (*alive) fn();
      });
    });
  }

 private:
  TaskPool& pool_;
  std::shared_ptr<MainRunner> main_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace

std::shared_ptr<ShellTimers> make_real_shell_timers(TaskPool& pool,
                                                    std::shared_ptr<MainRunner> main) {
  return std::make_shared<RealShellTimers>(pool, std::move(main));
}

void ManualShellTimers::after(Millis delay, std::function<void()> fn) {
  std::lock_guard lock(mu_);
  entries_.push_back({clock_.now() + delay, next_order_++, std::move(fn)});
}

void ManualShellTimers::advance(std::chrono::nanoseconds d) {
  const SteadyTime end = clock_.now() + d;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      auto due =
          std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
          });
      if (due == entries_.end() || due->due > end) break;
      // Stepping the clock to each due time lets work count its own delays from that moment: run
      // at 10 ms, it schedules 5 ms more for 15 ms.
      if (due->due > clock_.now()) clock_.advance(due->due - clock_.now());
      fn = std::move(due->fn);
      entries_.erase(due);
    }
    // Called with the lock released, since the work may call after(), which takes the same mutex.
    fn();
  }
  if (end > clock_.now()) clock_.advance(end - clock_.now());
}

std::size_t ManualShellTimers::pending() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace tv::app
