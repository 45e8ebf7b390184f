// The hand-over between a sound server's callback and the thread that does
// the work: the callback only copies each buffer of f32 samples into a
// lock-free ring, and a named thread of our own takes the buffers out in
// order and runs the pipeline (mixing, resampling, metering, encoding,
// writing) on them. A slow disk or encoder then never holds up the sound
// server, and the pipeline needs no lock against the callback.
//
// Threads: push() only on the one producer thread (the stream's callback);
// the sink runs only on the capture thread; wait_idle() and finish() on any
// other thread. Buffer boundaries are kept: the sink sees each buffer as it
// was pushed, with the time the callback gave it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "runtime/activity.h"
#include "runtime/clock.h"
#include "runtime/spsc_ring.h"

namespace tv {

// The producer's watch over a stream's capture times: a stream that lost its
// sound server and came back delivers its next buffer with a time past the
// gap. Pushed ahead of that buffer (CaptureThread::push_gap), the moment the
// audio resumes tells the pipeline the gap is there (see gap_before).
class StreamGapWatch {
 public:
  // Gaps shorter than this are jitter of the stamps, not lost audio.
  static constexpr std::chrono::milliseconds kSlack{30};

  StreamGapWatch(std::uint32_t rate, std::uint16_t channels)
      : rate_(rate == 0 ? 1 : rate), width_(channels == 0 ? 1 : channels) {}
  // For a buffer of `samples` interleaved values whose last was captured at
  // `end`: when the audio before it ended more than kSlack before the
  // buffer's first sample, the moment that sample was captured.
  std::optional<SteadyTime> gap_before(std::size_t samples, SteadyTime end);

 private:
  std::uint32_t rate_;
  std::uint16_t width_;
  std::optional<SteadyTime> last_end_;
};

class CaptureThread {
 public:
  using Sink = std::function<void(std::span<const float> samples, SteadyTime at)>;
  // Told of a gap in the stream's audio: the audio resumes at `resumed_at`.
  using GapSink = std::function<void(SteadyTime resumed_at)>;

  // Starts the thread `name` with room for `capacity_samples` samples and
  // `capacity_buffers` buffers waiting. The thread is woken for the first
  // buffer and then once `wake_every_samples` more samples have come (0:
  // for every buffer), so a pipeline that works in frames wakes once a
  // frame. After each run of the sink over the buffers that were waiting,
  // `drained` (if set) runs on the capture thread before those buffers count
  // as done, so a pipeline can hand on what it gathered from them in one
  // piece (one hand-over per wake-up instead of one per buffer). Throws
  // std::system_error when no thread can be started.
  CaptureThread(std::string name, std::size_t capacity_samples, std::size_t capacity_buffers,
                std::size_t wake_every_samples, Sink sink, std::function<void()> drained = {},
                GapSink gap_sink = {});
  // Finishes (see finish()).
  ~CaptureThread();
  CaptureThread(const CaptureThread&) = delete;
  CaptureThread& operator=(const CaptureThread&) = delete;

  // Producer: copies one buffer. Never blocks; false (and the buffer is
  // dropped, and counted) when the ring is full or finish() has begun.
  bool push(std::span<const float> samples, SteadyTime at);
  // Producer: a gap before the next buffer, for the gap sink in its turn
  // (see StreamGapWatch). Dropped as push() drops.
  bool push_gap(SteadyTime resumed_at);

  // Waits until every buffer pushed before the call has been through the
  // sink (or was left when the thread ended); wakes the thread for them.
  void wait_idle();

  // Hands every buffer still in the ring to the sink, then ends the thread
  // and waits for it. Later calls return at once.
  void finish();

  std::uint64_t dropped_buffers() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  struct Header {
    std::uint32_t samples;
    SteadyTime at;
    bool gap = false;
  };
  bool push_header(std::span<const float> samples, SteadyTime at, bool gap);

  void run();
  bool drain();

  SpscRing<float> samples_;
  SpscRing<Header> headers_;
  const std::size_t wake_every_;
  std::size_t since_wake_;  // the producer's: samples pushed since its last wake-up call
  Sink sink_;
  std::function<void()> drained_;
  GapSink gap_sink_;
  std::vector<float> scratch_;  // the capture thread's copy of one buffer
  // Wake-ups go through futex words that are only signalled while someone
  // sleeps on them, and a sleeper goes straight to sleep (no spinning or
  // yielding first): a buffer every 10 ms costs one wake-up, nothing more.
  std::atomic<std::uint32_t> wake_{0};  // bumped by push() and finish()
  std::atomic<bool> thread_sleeping_{false};
  std::atomic<std::uint32_t> done_seq_{0};  // bumped per buffer through the sink
  std::atomic<std::uint32_t> idle_waiters_{0};
  std::atomic<bool> finishing_{false};
  std::atomic<std::uint64_t> pushed_{0};
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> dropped_{0};
  // The activity group of the thread that built this (tests on virtual
  // time): each buffer in the ring counts as its work until the sink is
  // through with it.
  ActivityGroup* const group_;
  std::once_flag finish_once_;
  std::jthread thread_;
};

}  // namespace tv
