/*
 * Passes audio buffers from one producer to a worker thread through two rings, one for samples and
 * one for headers that say how many samples belong together. A push writes the samples, then the
 * header, then raises a count; the worker reads headers in order, runs the sinks and raises a
 * matching count of finished entries. Waiting for idle compares the two counts. Both sleeps rest
 * on words that are bumped before a wake-up, so a sleeper holding an outdated value does not stay
 * asleep.
 */
#include "audio/capture_thread.h"

#include <limits>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "runtime/threads.h"

namespace tv {

namespace {

// Sleeps while `word` still holds `old` (spurious returns are allowed).
void sleep_while(std::atomic<std::uint32_t>& word, std::uint32_t old) {
#if defined(__linux__)
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, old, nullptr,
            nullptr, 0);
#else
  word.wait(old);
#endif
}

void wake(std::atomic<std::uint32_t>& word, bool all) {
#if defined(__linux__)
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE,
            all ? std::numeric_limits<int>::max() : 1, nullptr, nullptr, 0);
#else
  if (all)
    word.notify_all();
  else
    word.notify_one();
#endif
}

}  // namespace

// Takes the buffer's length off its end time to find its start. At 48000 Hz stereo, 960 samples
// are 480 frames or 10 ms; if the last buffer ended at 100 ms and this one ends at 150 ms, the
// hole is 40 ms and the result is 140 ms. The first buffer reports no gap.
std::optional<SteadyTime> StreamGapWatch::gap_before(std::size_t samples, SteadyTime end) {
  const auto length =
      std::chrono::nanoseconds(static_cast<std::int64_t>(samples / width_) * 1'000'000'000 / rate_);
  const SteadyTime start = end - length;
  std::optional<SteadyTime> gap;
  if (last_end_ && start - *last_end_ > kSlack) gap = start;
  last_end_ = end;
  return gap;
}

CaptureThread::CaptureThread(std::string name, std::size_t capacity_samples,
                             std::size_t capacity_buffers, std::size_t wake_every_samples,
                             Sink sink, std::function<void()> drained, GapSink gap_sink)
    : samples_(capacity_samples),
      headers_(capacity_buffers),
      wake_every_(wake_every_samples),
      since_wake_(wake_every_samples),
      sink_(std::move(sink)),
      drained_(std::move(drained)),
      gap_sink_(std::move(gap_sink)),
      group_(ActivityGroup::current()) {
  // Started last, since run() uses the members set up above at once.
  thread_ = spawn_named(std::move(name), [this](std::stop_token) { run(); });
}

CaptureThread::~CaptureThread() { finish(); }

bool CaptureThread::push(std::span<const float> samples, SteadyTime at) {
  return push_header(samples, at, false);
}

bool CaptureThread::push_gap(SteadyTime resumed_at) { return push_header({}, resumed_at, true); }

bool CaptureThread::push_header(std::span<const float> samples, SteadyTime at, bool gap) {
  // Both rings are checked before either is written, so a refused buffer leaves no samples without
  // a header.
  if (finishing_.load(std::memory_order_relaxed) || headers_.free_space() == 0 ||
      samples.size() > samples_.free_space() ||
      samples.size() > std::numeric_limits<std::uint32_t>::max()) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  // The samples first, then the header that makes them visible.
  if (group_) group_->add_work();
  (void)samples_.write(samples);
  const Header header{static_cast<std::uint32_t>(samples.size()), at, gap};
  (void)headers_.write(std::span<const Header>(&header, 1));
  pushed_.fetch_add(1, std::memory_order_release);
  // Starts at the threshold, so the first buffer wakes the thread; with a threshold of 40 and
  // buffers of 10, the fifth is next. A gap adds nothing.
  since_wake_ += samples.size();
  if (since_wake_ >= wake_every_) {
    since_wake_ = 0;
    wake_.fetch_add(1);  // sequentially consistent with the sleeper's flag
    if (thread_sleeping_.load()) wake(wake_, false);
  }
  return true;
}

bool CaptureThread::drain() {
  std::uint64_t ran = 0;
  Header header{};
  while (headers_.read(std::span<Header>(&header, 1)) == 1) {
    scratch_.resize(header.samples);
    (void)samples_.read(scratch_);
    if (!header.gap)
      sink_(scratch_, header.at);
    else if (gap_sink_)
      gap_sink_(header.at);
    ++ran;
  }
  if (ran == 0) return false;
  if (drained_) drained_();
  if (group_)
    for (std::uint64_t i = 0; i < ran; ++i) group_->finish_work();
  // Gaps count here as they do in pushed_. The total rises before the sequence word, so a waiter
  // that sees the new word finds the new total.
  done_.fetch_add(ran, std::memory_order_release);
  done_seq_.fetch_add(1);
  if (idle_waiters_.load() != 0) wake(done_seq_, true);
  return true;
}

void CaptureThread::run() {
  for (;;) {
    const std::uint32_t seen = wake_.load(std::memory_order_acquire);
    drain();
    if (finishing_.load(std::memory_order_acquire)) {
      // Takes what was pushed between the drain above and the finishing flag.
      drain();
      break;
    }
    // Say so before the last look: a push either sees the flag and wakes
    // us, or bumped the word before the look and we do not sleep.
    thread_sleeping_.store(true);
    if (wake_.load() == seen) {
      IdleWait idle;
      sleep_while(wake_, seen);
    }
    thread_sleeping_.store(false, std::memory_order_relaxed);
  }
  // Nothing is processed after this; whoever waits for idle may go on.
  done_.store(std::numeric_limits<std::uint64_t>::max(), std::memory_order_release);
  done_seq_.fetch_add(1);
  wake(done_seq_, true);
}

void CaptureThread::wait_idle() {
  const std::uint64_t target = pushed_.load(std::memory_order_acquire);
  idle_waiters_.fetch_add(1);
  // Buffers below the wake-up threshold may still lie in the ring while the thread sleeps, so it
  // is roused here.
  wake_.fetch_add(1);
  wake(wake_, false);
  IdleWait idle;
  for (;;) {
    // Read before done_: if a drain ends in between, the word has changed and the sleep returns at
    // once.
    const std::uint32_t seq = done_seq_.load();
    if (done_.load(std::memory_order_acquire) >= target) break;
    sleep_while(done_seq_, seq);
  }
  idle_waiters_.fetch_sub(1);
}

void CaptureThread::finish() {
  std::call_once(finish_once_, [this] {
    finishing_.store(true, std::memory_order_release);
    wake_.fetch_add(1);
    wake(wake_, false);
    if (thread_.joinable()) thread_.join();
    // A push that raced the finish left its buffer after the last drain:
    // it is dropped, and no longer counted as work.
    Header header{};
    while (headers_.read(std::span<Header>(&header, 1)) == 1) {
      if (group_) group_->finish_work();
      dropped_.fetch_add(1, std::memory_order_relaxed);
    }
  });
}

}  // namespace tv
