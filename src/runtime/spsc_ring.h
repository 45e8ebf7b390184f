// A bounded queue between exactly one producer thread and one consumer
// thread, without locks: a real-time callback can hand values over without
// ever waiting for the other side. Values are trivially copyable; a write
// that does not fit is refused whole, never cut.
//
// Threads: write/free_space only on the producer's thread, read/readable
// only on the consumer's, capacity on any.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>

namespace tv {

template <class T>
class SpscRing {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  // Room for at least `capacity` values (rounded up to a power of two).
  explicit SpscRing(std::size_t capacity)
      : size_(std::bit_ceil(std::max<std::size_t>(capacity, 2))),
        buffer_(std::make_unique<T[]>(size_)) {}
  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  std::size_t capacity() const { return size_; }

  // Producer: how many values fit now (more may fit later, never fewer).
  std::size_t free_space() const {
    return size_ - (head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_acquire));
  }

  // Producer: appends all of `values`, or nothing when they do not fit.
  bool write(std::span<const T> values) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (values.size() > size_ - (head - tail_.load(std::memory_order_acquire))) return false;
    const std::size_t at = head & (size_ - 1);
    const std::size_t first = std::min(values.size(), size_ - at);
    std::copy_n(values.data(), first, buffer_.get() + at);
    std::copy_n(values.data() + first, values.size() - first, buffer_.get());
    head_.store(head + values.size(), std::memory_order_release);
    return true;
  }

  // Consumer: how many values are waiting.
  std::size_t readable() const {
    return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_relaxed);
  }

  // Consumer: takes up to `out.size()` values; returns how many.
  std::size_t read(std::span<T> out) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t n = std::min(out.size(), head_.load(std::memory_order_acquire) - tail);
    const std::size_t at = tail & (size_ - 1);
    const std::size_t first = std::min(n, size_ - at);
    std::copy_n(buffer_.get() + at, first, out.data());
    std::copy_n(buffer_.get(), n - first, out.data() + first);
    tail_.store(tail + n, std::memory_order_release);
    return n;
  }

 private:
  const std::size_t size_;
  const std::unique_ptr<T[]> buffer_;
  // Counters that only grow; their difference is the fill. Each is written
  // by one side only, and kept on its own cache line.
  alignas(64) std::atomic<std::size_t> head_{0};  // the producer's
  alignas(64) std::atomic<std::size_t> tail_{0};  // the consumer's
};

}  // namespace tv
