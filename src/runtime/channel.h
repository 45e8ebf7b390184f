// A bounded multi-producer, multi-consumer channel. Senders block while it
// is full (or use try_send); receivers block until a value, the channel's
// close, a deadline, or a stop request. A loop that waits on several
// sources at once sets a listener: a wake-up signal raised after every
// value sent and at the close.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "runtime/activity.h"

#include "runtime/clock.h"
#include "runtime/wake_signal.h"

namespace tv {

template <class T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // Blocks while full. False when the channel is closed or `stop` is requested.
  bool send(T value, std::stop_token stop = {}) {
    // Every wait here counts as waiting only from its rearm(), under the
    // lock and on the list: counted earlier, a value sent in between would
    // find no one to wake and time could slip past the receiver.
    IdleWait idle{IdleWait::Later{}};
    std::unique_lock lock(mu_);
    {
      Listed listed(*this, idle);
      while (!closed_ && items_.size() >= capacity_ && !stop.stop_requested()) {
        idle.rearm();
        not_full_.wait(lock, stop, [this] { return closed_ || items_.size() < capacity_; });
      }
    }
    if (closed_ || stop.stop_requested()) return false;
    items_.push_back(std::move(value));
    wake_waiting_locked();
    auto listener = listener_;
    lock.unlock();
    not_empty_.notify_one();
    if (listener) listener->notify();
    return true;
  }

  // False when full or closed; the value is dropped then.
  bool try_send(T value) {
    std::unique_lock lock(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(value));
    wake_waiting_locked();
    auto listener = listener_;
    lock.unlock();
    not_empty_.notify_one();
    if (listener) listener->notify();
    return true;
  }

  // Nothing when closed and drained, or when `stop` is requested.
  std::optional<T> recv(std::stop_token stop = {}) {
    IdleWait idle{IdleWait::Later{}};
    std::unique_lock lock(mu_);
    {
      Listed listed(*this, idle);
      while (!closed_ && items_.empty() && !stop.stop_requested()) {
        idle.rearm();
        not_empty_.wait(lock, stop, [this] { return closed_ || !items_.empty(); });
      }
    }
    return pop_locked(lock);
  }

  // Like recv, but gives up at `deadline` on `clock`.
  std::optional<T> recv_until(SteadyTime deadline, std::stop_token stop = {},
                              const Clock& clock = real_clock()) {
    IdleWait idle{IdleWait::Later{}};
    std::unique_lock lock(mu_);
    {
      Listed listed(*this, idle);
      ClockWait timed(clock, deadline, idle, not_empty_);
      while (items_.empty() && !closed_ && !stop.stop_requested()) {
        if (clock.now() >= deadline) return std::nullopt;
        auto slice = clock.real_wait_slice(deadline);
        if (slice <= std::chrono::nanoseconds::zero()) return std::nullopt;
        idle.rearm();
        not_empty_.wait_for(lock, stop, slice, [this] { return closed_ || !items_.empty(); });
      }
    }
    return pop_locked(lock);
  }

  std::optional<T> try_recv() {
    std::unique_lock lock(mu_);
    return pop_locked(lock);
  }

  // Senders fail from now on; receivers drain what is left, then get nothing.
  void close() {
    std::shared_ptr<WakeSignal> listener;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      wake_waiting_locked();
      listener = listener_;
    }
    not_empty_.notify_all();
    not_full_.notify_all();
    if (listener) listener->notify();
  }

  // Raised after each value sent and at the close (null: none). One
  // listener at a time; a new one replaces the old.
  void set_listener(std::shared_ptr<WakeSignal> listener) {
    std::lock_guard lock(mu_);
    listener_ = std::move(listener);
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

 private:
  std::optional<T> pop_locked(std::unique_lock<std::mutex>& lock) {
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    wake_waiting_locked();
    lock.unlock();
    not_full_.notify_one();
    return v;
  }

  // Keeps a counted wait on the list while it lasts (under mu_).
  class Listed {
   public:
    Listed(Channel& c, IdleWait& w) : c_(c), w_(w) {
      if (w_.counted()) c_.waiting_.push_back(&w_);
    }
    ~Listed() {
      if (w_.counted()) std::erase(c_.waiting_, &w_);
    }
    Listed(const Listed&) = delete;
    Listed& operator=(const Listed&) = delete;

   private:
    Channel& c_;
    IdleWait& w_;
  };
  // Every counted waiter looks again: the channel changed.
  void wake_waiting_locked() {
    for (IdleWait* w : waiting_) w->wake();
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable_any not_empty_;
  std::condition_variable_any not_full_;
  std::deque<T> items_;
  bool closed_ = false;
  std::shared_ptr<WakeSignal> listener_;
  std::vector<IdleWait*> waiting_;
};

}  // namespace tv
