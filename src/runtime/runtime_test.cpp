/*
 * Exercises the threading, timing and file helpers of the runtime, mostly by making one thread
 * wait and letting another end the wait. Waits with a long timeout are paired with an early stop,
 * notify or clock advance, so a missed wake shows up as a wrong result or a long delay. A
 * ManualClock stands in where hours or seconds should pass without being waited for. The last
 * tests read real files, including entries under /proc, to check size caps and memory flags.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "runtime/channel.h"
#include "runtime/clock.h"
#include "runtime/main_thread.h"
#include "runtime/read_file.h"
#include "runtime/secret_text.h"
#include "runtime/task_pool.h"
#include "runtime/threads.h"
#include "runtime/ticker.h"
#include "runtime/wake_signal.h"
#include "support/hostile_files.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace tv {
namespace {

TEST(Channel, BoundedSendTryRecvAndClose) {
  Channel<int> ch(2);
  EXPECT_TRUE(ch.try_send(1));
  EXPECT_TRUE(ch.try_send(2));
  EXPECT_FALSE(ch.try_send(3)) << "a full channel refuses try_send";
  EXPECT_EQ(ch.recv(), 1);
  ch.close();
  // The refused 4 is not queued either, which is why the next recv gives 2 and the one after it
  // reports the end with nullopt.
  EXPECT_FALSE(ch.send(4)) << "a closed channel refuses senders";
  EXPECT_EQ(ch.recv(), 2) << "what was queued before close is still delivered";
  EXPECT_EQ(ch.recv(), std::nullopt);
}

TEST(Channel, BlockedReceiverWakesOnStopAndDeadline) {
  Channel<int> ch(1);
  std::stop_source stop;
  std::jthread t([&] { std::this_thread::sleep_for(20ms), stop.request_stop(); });
  // Nothing is ever sent and the channel stays open, so only the stop can produce this nullopt.
  EXPECT_EQ(ch.recv(stop.get_token()), std::nullopt);

  ManualClock clock;
  // The pause lets the deadline be computed from the old time. Had the clock moved first, the
  // deadline would lie 5s beyond the last advance and never be reached.
  std::jthread adv([&] { std::this_thread::sleep_for(10ms), clock.advance(5s); });
  EXPECT_EQ(ch.recv_until(clock.now() + 5s, {}, clock), std::nullopt);
}

TEST(Channel, ManyProducersLoseNothing) {
  Channel<int> ch(8);
  std::vector<std::jthread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([&, p] {
      // The factor 1000 keeps the producers' ranges apart: 0 to 499, 1000 to 1499, up to 3000 to
      // 3499. With room for 8 values, 2000 sends also have to wait for the receiver.
      for (int i = 0; i < 500; ++i) ch.send(p * 1000 + i);
    });
  std::set<int> seen;
  // The channel is never closed, so the loop must ask for exactly 4 * 500 values. The set drops
  // repeats, so a size of 2000 rules out duplicates as well as losses.
  for (int i = 0; i < 2000; ++i) seen.insert(*ch.recv());
  EXPECT_EQ(seen.size(), 2000u);
}

// A loop that waits on two channels through one listener takes every value
// and sees both closes, without a poll interval of its own.
TEST(Channel, OneListenerServesALoopOverTwoChannels) {
  Channel<int> a(4), b(4);
  auto wake = std::make_shared<WakeSignal>();
  // Both listeners are set before the producers start, so no send or close can happen unheard.
  a.set_listener(wake);
  b.set_listener(wake);
  std::jthread pa([&] {
    for (int i = 0; i < 300; ++i) a.send(i);
    a.close();
  });
  std::jthread pb([&] {
    for (int i = 0; i < 300; ++i) b.send(1000 + i);
    b.close();
  });
  std::set<int> seen;
  int wakes = 0;
  for (;;) {
    bool got = false;
    for (Channel<int>* ch : {&a, &b})
      if (auto v = ch->try_recv()) seen.insert(*v), got = true;
    // Goes round again until both channels come up empty; one wake may stand for many values.
    if (got) continue;
    // The closed checks come before the sizes: once a channel is closed nothing more can enter it,
    // so a size of 0 read afterwards is final. Read the other way round, a value sent between the
    // two checks would be lost.
    if (a.closed() && b.closed() && a.size() == 0 && b.size() == 0) break;
    // A long deadline: only the listener can end this wait in time.
    ASSERT_EQ(wake->wait_for(30s, {}), WakeResult::Woken);
    ++wakes;
  }
  EXPECT_EQ(seen.size(), 600u);
  EXPECT_GT(wakes, 0);
}

TEST(WakeSignal, RemembersANotifyAndReportsWhyItWoke) {
  WakeSignal sig;
  sig.notify();
  EXPECT_EQ(sig.wait_for(1s, {}), WakeResult::Woken) << "a notify before the wait is not lost";
  // The first wait used up the single notify, so this one runs out its time.
  EXPECT_EQ(sig.wait_for(5ms, {}), WakeResult::TimedOut);

  std::stop_source stop;
  stop.request_stop();
  // The stop was requested before the wait began, and must still end it at once instead of after
  // 10s.
  EXPECT_EQ(sig.wait_for(10s, stop.get_token()), WakeResult::Stopped);

  ManualClock clock;
  std::jthread adv([&] { std::this_thread::sleep_for(10ms), clock.advance(30min); });
  EXPECT_EQ(sig.wait_for(30min, {}, clock), WakeResult::TimedOut);
}

TEST(Clock, SleepEndsEarlyOnStop) {
  std::jthread sleeper([](std::stop_token st) {
    auto t0 = std::chrono::steady_clock::now();
    // sleep_for answers false when a stop cut it short. The bound of 5s below leaves room for a
    // slow machine yet stays far from the full 60s.
    EXPECT_FALSE(real_clock().sleep_for(60s, st));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  });
  std::this_thread::sleep_for(10ms);
  sleeper.request_stop();
}

TEST(Ticker, SkipsMissedTicksOnAManualClock) {
  ManualClock clock;
  Ticker ticker(1s, clock);
  // Three whole periods pass unseen, at 1s, 2s and 3s; the single wait_next below answers for all
  // of them without blocking.
  clock.advance(3500ms);
  EXPECT_TRUE(ticker.wait_next({}));
  auto before = clock.now();
  std::jthread adv([&] { std::this_thread::sleep_for(10ms), clock.advance(1s); });
  EXPECT_TRUE(ticker.wait_next({}));
  // The clock stood at 3.5s after the start and moves only when adv advances it to 4.5s. A ticker
  // that replayed missed ticks would return at once, with the clock still at 3.5s.
  EXPECT_GE(clock.now(), before + 1s) << "the next tick is one period after now, not bunched";
}

TEST(TaskPool, RunsPostedTasksAndReturnsResults) {
  TaskPool pool("test-pool", 3);
  std::atomic<int> n{0};
  for (int i = 0; i < 100; ++i) pool.post([&] { ++n; });
  auto f = pool.submit([] { return 42; });
  EXPECT_EQ(f.get(), 42);
  // An exception that left a worker's thread function would end the whole process, so the pool has
  // to catch it; the next submit shows that it still serves tasks.
  pool.post([] { throw std::runtime_error("a task that throws"); });
  auto g = pool.submit([] { return std::string("still alive"); });
  EXPECT_EQ(g.get(), "still alive");
  pool.shutdown();
  // The count is read only after shutdown, because the earlier f.get() says nothing about posted
  // tasks still running on other workers.
  EXPECT_EQ(n.load(), 100) << "shutdown finishes queued tasks";
  EXPECT_TRUE(pool.stop_token().stop_requested());
}

TEST(TaskPool, GrowsSoThatLongTasksNeverHoldUpShortOnes) {
  TaskPool pool("grow-pool", 2, 64);
  std::stop_source release;
  std::atomic<int> blocked{0};
  // More long waits than the pool started with.
  for (int i = 0; i < 10; ++i)
    pool.post([&] {
      ++blocked;
      real_clock().sleep_for(std::chrono::seconds(30), release.get_token());
    });
  auto quick = pool.submit([] { return 1; });
  // 5s is well short of the 30s the long tasks sleep, so quick cannot pass by waiting for one of
  // them to finish.
  EXPECT_EQ(quick.wait_for(5s), std::future_status::ready)
      << "a short task waited behind long ones";
  // Ten sleeping tasks plus the quick one need 11 workers.
  EXPECT_GE(pool.worker_count(), 11u);
  // Must come before shutdown, which finishes its tasks and would otherwise sit out the 30s
  // sleeps.
  release.request_stop();
  pool.shutdown();
  EXPECT_EQ(blocked.load(), 10);
}

TEST(MainThread, CallRunsOnTheRunnersThread) {
  // A runner whose "main thread" is a dedicated thread fed by a channel.
  struct QueueRunner : MainRunner {
    Channel<std::function<void()>> q{16};
    std::thread::id main_id;
    void post(std::function<void()> fn) override { q.send(std::move(fn)); }
    // Tells call whether to run the function in place or to post it and wait.
    bool on_main_thread() const override { return std::this_thread::get_id() == main_id; }
  };
  auto runner = std::make_shared<QueueRunner>();
  std::jthread main_loop([&] {
    runner->main_id = std::this_thread::get_id();
    while (auto fn = runner->q.recv()) (*fn)();
  });
  while (runner->main_id == std::thread::id{}) std::this_thread::yield();
  MainRunner& main = *runner;
  auto id = main.call([] { return std::this_thread::get_id(); });
  EXPECT_EQ(id, runner->main_id);
  // Nested use from the main thread runs inline instead of deadlocking.
  int nested = main.call([&main] { return main.call([] { return 7; }); });
  EXPECT_EQ(nested, 7);
  // Closing makes recv return nullopt, which ends the loop; without it the join in main_loop's
  // destructor would never return.
  runner->q.close();
}

// A loop that has ended drops what is posted to it; a caller waiting for the
// answer is told so instead of waiting for ever.
TEST(MainThread, CallIntoALoopThatDropsTheTaskThrowsInsteadOfHanging) {
  struct EndedLoop : MainRunner {
    // The task is destroyed on return without having run. The promise behind the caller's future
    // goes with it, which surfaces as std::future_error.
    void post(std::function<void()>) override {}
    // Answering true would let call run the task inline and never reach post.
    bool on_main_thread() const override { return false; }
  };
  EndedLoop main;
  EXPECT_THROW(main.call([] { return 1; }), std::future_error);
}

TEST(Threads, SpawnNamedSetsTheName) {
  std::string seen;
  auto t = spawn_named("recording-controller-long-name", [&](std::stop_token) {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    seen = buf;
  });
  // The join also orders the write to seen before the read below.
  t.join();
  // Linux keeps at most 15 characters of a thread name plus the terminating zero, and
  // "recording-contr" is exactly 15.
  EXPECT_EQ(seen, "recording-contr");
}

// The read-back helper hands over regular files only, never past its cap,
// and never waits on a FIFO; each kind of failure is told apart.
TEST(ReadRegularFile, RefusesEverythingButARegularFileWithinItsCap) {
  testing::TempDir dir;
  testing::write_text(dir / "ok.json", "[1]");
  // The text is 3 bytes long, so a cap of 3 still admits it and the cap of 2 below does not.
  EXPECT_EQ(*read_regular_file(dir / "ok.json", 3), "[1]");
  ReadFailure why = ReadFailure::kNone;
  EXPECT_FALSE(read_regular_file(dir / "ok.json", 2, &why));
  EXPECT_EQ(why, ReadFailure::kTooLarge);
  EXPECT_FALSE(read_regular_file(dir / "none.json", 10, &why));
  EXPECT_EQ(why, ReadFailure::kMissing);
  int n = 0;
  for (const auto& c : testing::hostile_files(1024)) {
    SCOPED_TRACE(c.name);
    const auto path = dir / ("planted-" + std::to_string(n++));
    std::filesystem::remove_all(path);
    c.plant(path);
    const auto start = std::chrono::steady_clock::now();
    auto r = read_regular_file(path, 1024, &why);
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    if (c.name == "invalid UTF-8") {
      EXPECT_TRUE(r.ok()) << "bytes are the caller's to judge";
    } else if (c.regular) {
      EXPECT_FALSE(r.ok());
      EXPECT_EQ(why, ReadFailure::kTooLarge);
    } else {
      EXPECT_FALSE(r.ok());
      EXPECT_EQ(why, ReadFailure::kNotRegular);
      EXPECT_EQ(r.error(), "not a regular file");
    }
  }
}

// A file whose size the system does not know beforehand (it reports 0, as
// /proc files do) is still held to the cap while it is read.
TEST(ReadRegularFile, HoldsTheCapWhenTheReportedSizeIsZero) {
  ReadFailure why = ReadFailure::kNone;
  EXPECT_FALSE(read_regular_file("/proc/self/maps", 16, &why));
  EXPECT_EQ(why, ReadFailure::kTooLarge);
  // The cap is now 16 MiB, ample for the process's own map list. The size check below confirms
  // that the first refusal was about real content beyond 16 bytes.
  auto whole = read_regular_file("/proc/self/maps", 1 << 24, &why);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_GT(whole->size(), 16u);
}

// A secret's heap buffer is marked as never to be dumped.
TEST(SecretText, HeapBufferIsLeftOutOfCoreDumps) {
  // 200 characters do not fit inside a std::string object, so the text is sure to sit in a heap
  // buffer.
  const SecretText secret(std::string(200, 's'));
  const auto at = reinterpret_cast<std::uintptr_t>(secret.view().data());
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false, found = false;
  while (std::getline(smaps, line)) {
    unsigned long begin = 0, end = 0;
    // Picks out the header line of each mapping, "begin-end perms offset dev ...", whose first
    // colon comes late, in the device field. Lines such as "Size:" have theirs near the start.
    if (std::sscanf(line.c_str(), "%lx-%lx ", &begin, &end) == 2 && line.find(':') > 8) {
      inside = begin <= at && at < end;
      continue;
    }
    // A mapping's VmFlags line follows its header, so inside still speaks of the same mapping. The
    // flag "dd" is the kernel's mark for memory left out of dumps.
    if (inside && line.rfind("VmFlags:", 0) == 0) {
      found = true;
      EXPECT_NE(line.find(" dd"), std::string::npos) << line;
    }
  }
  // Without this the test would pass silently if no mapping matched the address.
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace tv
