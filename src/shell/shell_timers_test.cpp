/*
 * Checks the real timers against a live pool and main loop, and the manual ones against exact
 * times. The real test relies on waiting and on a counter shared by two timer objects, one of them
 * destroyed early; the manual test needs no waiting, as its time moves only when told.
 */
#include "shell/shell_timers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/main_thread.h"
#include "runtime/task_pool.h"
#include "support/test_main_loop.h"
#include "support/x_session.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;

TEST(ShellTimers, RealWorkRunsOnTheMainThreadAfterItsDelayUnlessItsOwnerIsGone) {
  TaskPool pool("timers-task", 2);
  testing::TestMainLoop loop;
  std::atomic<int> ran{0};
  std::atomic<bool> on_main{false};
  auto timers = make_real_shell_timers(pool, loop.shared_runner());
  const auto asked = std::chrono::steady_clock::now();
  std::atomic<long long> waited_ms{0};
  timers->after(Millis(30), [&] {
    on_main = std::this_thread::get_id() == loop.thread_id();
    waited_ms =
        std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - asked).count();
    ++ran;
  });
  auto gone = make_real_shell_timers(pool, loop.shared_runner());
  // Adds 100 rather than 1, so a stray run could not be mistaken for the expected one.
  gone->after(Millis(30), [&] { ran += 100; });
  gone.reset();
  ASSERT_TRUE(testing::wait_until([&] { return ran.load() != 0; }, 5s));
  // Gives the dropped work, due at about the same moment, ample time to show itself before the
  // count is read.
  std::this_thread::sleep_for(100ms);
  loop.drain();
  EXPECT_EQ(ran.load(), 1) << "the work of timers that are gone never runs";
  EXPECT_TRUE(on_main.load());
  EXPECT_GE(waited_ms.load(), 30);
}

TEST(ShellTimers, ManualTimersRunDueWorkInTimeOrderIncludingWorkItSchedules) {
  ManualShellTimers timers;
  std::vector<std::string> order;
  timers.after(Millis(20), [&] { order.push_back("b@20"); });
  timers.after(Millis(10), [&] {
    order.push_back("a@10");
    timers.after(Millis(5), [&] { order.push_back("c@15"); });
    timers.after(Millis(50), [&] { order.push_back("d@60"); });
  });
  timers.advance(20ms);
  EXPECT_EQ(order, (std::vector<std::string>{"a@10", "c@15", "b@20"}));
  EXPECT_EQ(timers.pending(), 1u);
  // Time is now 59 ms; the last entry, scheduled at 10 ms for 50 ms later, is due at 60.
  timers.advance(39ms);
  EXPECT_EQ(order.size(), 3u);
  timers.advance(1ms);
  EXPECT_EQ(order.back(), "d@60");
}

}  // namespace
}  // namespace tv::app
