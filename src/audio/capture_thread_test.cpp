#include "audio/capture_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tv {
namespace {

using std::chrono::milliseconds;

struct Seen {
  std::mutex mu;
  std::vector<std::vector<float>> buffers;
  std::vector<SteadyTime> times;
  std::string thread_name;
};

CaptureThread::Sink record_into(Seen& seen, milliseconds each = milliseconds(0)) {
  return [&seen, each](std::span<const float> samples, SteadyTime at) {
    if (each.count() > 0) std::this_thread::sleep_for(each);
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lock(seen.mu);
    seen.buffers.emplace_back(samples.begin(), samples.end());
    seen.times.push_back(at);
    seen.thread_name = name;
  };
}

TEST(CaptureThread, KeepsBuffersTheirTimesAndTheirOrder) {
  Seen seen;
  CaptureThread pump("mic-capture", 64, 8, 0, record_into(seen));
  const SteadyTime t0{};
  const std::vector<std::vector<float>> sent = {{1, 2, 3}, {}, {4}, {5, 6, 7, 8, 9}};
  for (std::size_t i = 0; i < sent.size(); ++i) {
    ASSERT_TRUE(pump.push(sent[i], t0 + milliseconds(10 * i)));
    pump.wait_idle();
  }
  std::lock_guard lock(seen.mu);
  EXPECT_EQ(seen.buffers, sent);
  ASSERT_EQ(seen.times.size(), 4u);
  EXPECT_EQ(seen.times[3] - seen.times[0], milliseconds(30));
  EXPECT_EQ(seen.thread_name, "mic-capture");
}

// A slow pipeline falls behind; finishing still runs every buffer that was
// accepted before it, and what did not fit is counted, not half-written.
TEST(CaptureThread, FinishDrainsTheRingAndFullRingsDropWholeBuffers) {
  Seen seen;
  CaptureThread pump("capture-test", 256, 16, 0, record_into(seen, milliseconds(2)));
  std::size_t accepted = 0;
  for (int i = 0; i < 100; ++i) {
    std::vector<float> buf(40, static_cast<float>(i));
    if (pump.push(buf, SteadyTime{})) ++accepted;
  }
  EXPECT_GT(pump.dropped_buffers(), 0u);
  EXPECT_EQ(accepted + pump.dropped_buffers(), 100u);
  pump.finish();
  {
    std::lock_guard lock(seen.mu);
    ASSERT_EQ(seen.buffers.size(), accepted);
    for (std::size_t i = 1; i < seen.buffers.size(); ++i) {
      EXPECT_EQ(seen.buffers[i].size(), 40u);
      EXPECT_LT(seen.buffers[i - 1][0], seen.buffers[i][0]);
    }
  }
  // After the end nothing more is taken, and waiting returns at once.
  EXPECT_FALSE(pump.push(std::vector<float>(4), SteadyTime{}));
  pump.wait_idle();
  pump.finish();
}

// The hand-over hook runs on the capture thread after the sink has seen
// the buffers of a wake-up, and before they count as done: whoever waits for
// idle finds every buffer handed on.
TEST(CaptureThread, DrainedRunsAfterTheSinkAndBeforeIdle) {
  Seen seen;
  std::atomic<std::size_t> handed_on{0};
  std::atomic<int> hand_overs{0};
  std::string hook_thread;
  CaptureThread pump("capture-test", 1024, 64, 40, record_into(seen), [&] {
    std::lock_guard lock(seen.mu);
    handed_on = seen.buffers.size();
    ++hand_overs;
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    hook_thread = name;
  });
  for (int round = 1; round <= 3; ++round) {
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(pump.push(std::vector<float>(10, 1.0f), SteadyTime{}));
    pump.wait_idle();
    EXPECT_EQ(handed_on.load(), static_cast<std::size_t>(4 * round)) << round;
  }
  EXPECT_GE(hand_overs.load(), 3);
  EXPECT_LE(hand_overs.load(), 12);
  pump.finish();
  std::lock_guard lock(seen.mu);
  EXPECT_EQ(hook_thread, "capture-test");
}

TEST(CaptureThread, ABufferLargerThanTheRingIsDropped) {
  Seen seen;
  CaptureThread pump("capture-test", 16, 4, 100, record_into(seen));
  EXPECT_FALSE(pump.push(std::vector<float>(17), SteadyTime{}));
  EXPECT_TRUE(pump.push(std::vector<float>(16), SteadyTime{}));
  pump.finish();
  EXPECT_EQ(pump.dropped_buffers(), 1u);
  EXPECT_EQ(seen.buffers.size(), 1u);
}

}  // namespace
}  // namespace tv
