// Virtual time: the manual clock jumps from deadline to deadline only while
// every thread of its group waits, so threaded timers run in moments and in
// the order real time would give them.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/channel.h"
#include "runtime/clock.h"
#include "runtime/task_pool.h"
#include "runtime/threads.h"
#include "runtime/wake_signal.h"

using namespace std::chrono_literals;

namespace tv {
namespace {

struct Times {
  std::mutex mu;
  std::vector<std::chrono::nanoseconds> at;
  void note(const ManualClock& clock, SteadyTime start) {
    std::lock_guard lock(mu);
    at.push_back(clock.now() - start);
  }
  std::vector<std::chrono::nanoseconds> copy() {
    std::lock_guard lock(mu);
    return at;
  }
};

TEST(VirtualTime, TimeStandsStillWhileAMemberWorks) {
  ManualClock clock;
  TaskPool pool("vt", 2);
  pool.count_in(clock.group());
  const SteadyTime start = clock.now();
  Times times;
  std::atomic<bool> unchanged_while_busy{false};
  std::atomic<int> ticks{0};
  // A busy stretch of real time between two sleeps: a second member's
  // one-second timer must not move the clock during it.
  pool.post([&] {
    clock.sleep_for(10s, {});
    times.note(clock, start);
    const SteadyTime before = clock.now();
    const auto until = std::chrono::steady_clock::now() + 30ms;
    while (std::chrono::steady_clock::now() < until) {
    }
    unchanged_while_busy = clock.now() == before;
    clock.sleep_for(10s, {});
    times.note(clock, start);
  });
  pool.post([&] {
    for (int i = 0; i < 30; ++i) {
      clock.sleep_for(1s, {});
      ++ticks;
    }
  });
  ASSERT_TRUE(clock.run_until([&] { return times.copy().size() == 2; }));
  EXPECT_EQ(times.copy(), (std::vector<std::chrono::nanoseconds>{10s, 20s}));
  EXPECT_TRUE(unchanged_while_busy);
  ASSERT_TRUE(clock.run_until([&] { return ticks == 30; }));
  EXPECT_EQ(clock.now() - start, 30s);
  pool.shutdown();
}

// What one member hands another (a value, a signal) counts as work until
// the receiver has run: time never slips past a receiver that has not
// woken yet.
TEST(VirtualTime, AHandOverCountsAsWorkUntilTheReceiverRuns) {
  enum class Via { Channel, Signal, TimedChannel, TimedSignal };
  for (Via via : {Via::Channel, Via::Signal, Via::TimedChannel, Via::TimedSignal}) {
    SCOPED_TRACE(static_cast<int>(via));
    ManualClock clock;
    TaskPool pool("vt", 3);
    pool.count_in(clock.group());
    const SteadyTime start = clock.now();
    Channel<int> values(4);
    WakeSignal signal;
    Times times;
    std::atomic<bool> stop{false};
    pool.post([&] {
      switch (via) {
        case Via::Channel:
          (void)values.recv();
          break;
        case Via::Signal:
          (void)signal.wait({});
          break;
        case Via::TimedChannel:
          (void)values.recv_until(clock.now() + 1h, {}, clock);
          break;
        case Via::TimedSignal:
          (void)signal.wait_until(clock.now() + 1h, {}, clock);
          break;
      }
      clock.sleep_for(1s, {});
      times.note(clock, start);
    });
    pool.post([&] {
      clock.sleep_for(5s, {});
      if (via == Via::Channel || via == Via::TimedChannel)
        values.try_send(1);
      else
        signal.notify();
    });
    // A ticker that gives the clock somewhere to go at every 3 s.
    std::atomic<bool> ticker_done{false};
    pool.post([&] {
      while (!stop) clock.sleep_for(3s, {});
      ticker_done = true;
    });
    ASSERT_TRUE(clock.run_until([&] { return !times.copy().empty(); }));
    EXPECT_EQ(times.copy().at(0), 6s);
    stop = true;
    ASSERT_TRUE(clock.run_until([&] { return ticker_done.load(); }));
    pool.shutdown();
  }
}

// A value whose second move (the one into the channel's queue, under its
// lock) waits at a gate: it holds the channel's lock for as long as the test
// likes.
struct GatedValue {
  std::shared_future<void> gate;
  std::shared_ptr<std::promise<void>> inside;
  int moves = 0;
  GatedValue() = default;
  GatedValue(GatedValue&& o) noexcept
      : gate(std::move(o.gate)), inside(std::move(o.inside)), moves(o.moves + 1) {
    if (moves == 2 && gate.valid()) {
      inside->set_value();
      gate.wait();
    }
  }
  GatedValue& operator=(GatedValue&&) = default;
};

// A member on its way into a channel's wait (here held up at the channel's
// lock by a sender outside the group) is at work until it is listed where a
// sender looks: counted as waiting earlier, the value sent meanwhile finds
// no one to wake, and time could slip past the receiver.
TEST(VirtualTime, AMemberIsAtWorkUntilItsChannelWaitIsListed) {
  enum class Via { Recv, RecvUntil, Send };
  for (Via via : {Via::Recv, Via::RecvUntil, Via::Send}) {
    SCOPED_TRACE(static_cast<int>(via));
    ManualClock clock;
    TaskPool pool("vt", 1);
    pool.count_in(clock.group());
    Channel<GatedValue> values(4);
    std::promise<void> open;
    GatedValue held;
    held.gate = open.get_future().share();
    held.inside = std::make_shared<std::promise<void>>();
    auto inside = held.inside->get_future();
    std::jthread outsider([&] { values.try_send(std::move(held)); });
    inside.wait();  // the outsider holds the channel's lock from here
    std::atomic<bool> done{false};
    pool.post([&] {
      switch (via) {
        case Via::Recv:
          (void)values.recv();
          break;
        case Via::RecvUntil:
          (void)values.recv_until(clock.now() + 1h, {}, clock);
          break;
        case Via::Send:
          (void)values.send(GatedValue{});
          break;
      }
      done = true;
    });
    EXPECT_FALSE(clock.group().wait_idle(100ms));
    open.set_value();
    outsider.join();
    ASSERT_TRUE(clock.run_until([&] { return done.load(); }));
    pool.shutdown();
  }
}

TEST(VirtualTime, AMemberBlockedOutsideTheRuntimeHoldsTimeUntilExcused) {
  ManualClock clock;
  TaskPool pool("vt", 2);
  pool.count_in(clock.group());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> slept{false};
  pool.post([released] { released.wait(); });  // a reply that does not come
  pool.post([&] {
    clock.sleep_for(1s, {});
    slept = true;
  });
  const SteadyTime start = clock.now();
  EXPECT_FALSE(clock.run_until([&] { return slept.load(); }, 50ms));
  EXPECT_EQ(clock.now(), start);
  {
    ActivityGroup::Excuse held(clock.group());
    EXPECT_TRUE(clock.run_until([&] { return slept.load(); }));
  }
  EXPECT_EQ(clock.now() - start, 1s);
  release.set_value();
  pool.shutdown();
}

TEST(VirtualTime, RunForStopsExactlyAndAutoAdvanceServesABlockedTest) {
  ManualClock clock;
  const SteadyTime start = clock.now();
  TaskPool pool("vt", 1);
  pool.count_in(clock.group());
  std::atomic<int> ticks{0};
  std::atomic<bool> stop{false};
  pool.post([&] {
    while (!stop) {
      clock.sleep_for(400ms, {});
      ++ticks;
    }
  });
  ASSERT_TRUE(clock.run_for(1s));
  EXPECT_EQ(clock.now() - start, 1s);
  EXPECT_EQ(ticks.load(), 2);
  {
    // The test's own thread sleeps on the clock (no member), and the
    // clock moves by itself.
    ManualClock::AutoAdvance running(clock);
    EXPECT_TRUE(clock.sleep_for(1h, {}));
    stop = true;
  }
  EXPECT_GE(clock.now() - start, 1h + 1s);
  // A thread started by a member is a member too: while it works, time
  // waits for it.
  std::atomic<bool> child_done{false};
  std::atomic<bool> child_saw_still_clock{false};
  std::atomic<bool> parent_done{false};
  std::jthread child;
  pool.post([&] {
    child = spawn_named("vt-child", [&](std::stop_token) {
      const SteadyTime at = clock.now();
      const auto until = std::chrono::steady_clock::now() + 30ms;
      while (std::chrono::steady_clock::now() < until) {
      }
      child_saw_still_clock = clock.now() == at;
      clock.sleep_for(2s, {});
      child_done = true;
    });
    clock.sleep_for(10ms, {});
    parent_done = true;
  });
  ASSERT_TRUE(clock.run_until([&] { return child_done.load() && parent_done.load(); }));
  EXPECT_TRUE(child_saw_still_clock);
  child.join();
  pool.shutdown();
}

}  // namespace
}  // namespace tv
