// Whether the threads of a group have anything left to do but wait. Virtual
// time (ManualClock) moves only when no member of its group is at work, so
// a threaded test can let minutes of timers run in moments and still see
// every step in order.
//
// A member is at work unless it is blocked in one of the runtime's waits (a
// clock, a wake-up signal, a channel, a capture thread's ring). Work handed
// to a member that has not picked it up yet (a task in a pool's queue, a
// buffer in a ring) counts as work too. Threads outside every group (the
// sound server's, a test server's, a client's network thread) are not
// counted; a member waiting for them (on a socket, a reply) is at work.
//
// Threads: everything here may be called from any thread. Outside tests no
// thread belongs to a group, and each wait pays one thread-local read.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tv {

class ActivityGroup {
 public:
  ActivityGroup() = default;
  ActivityGroup(const ActivityGroup&) = delete;
  ActivityGroup& operator=(const ActivityGroup&) = delete;

  // The calling thread's group, or null.
  static ActivityGroup* current();

  // The calling thread belongs to `group` (null: to none) while this lives,
  // and is at work unless it waits.
  class Member {
   public:
    explicit Member(ActivityGroup* group);
    // Takes over one unit of work the group already counts (see
    // add_work()), so that a thread started for the group is at work from
    // the moment it was asked for, not from when it first runs.
    struct Adopt {};
    Member(ActivityGroup* group, Adopt);
    ~Member();
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;

   private:
    ActivityGroup* group_;
    ActivityGroup* previous_;
  };

  // One more (one less) unit of work: a member at work, or work waiting
  // for a member.
  void add_work();
  void finish_work();

  bool idle() const;
  // Waits until no unit of work is left, at most `limit` of real time;
  // false when the limit came first.
  bool wait_idle(std::chrono::nanoseconds limit) const;

  // While it lives, one unit of work counts as a wait: for a member that a
  // test holds up on purpose outside the runtime's waits (a fake server
  // that keeps a reply back until the test releases it).
  class Excuse {
   public:
    explicit Excuse(ActivityGroup& group) : group_(group) { group_.finish_work(); }
    ~Excuse() { group_.add_work(); }
    Excuse(const Excuse&) = delete;
    Excuse& operator=(const Excuse&) = delete;

   private:
    ActivityGroup& group_;
  };

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable idle_cv_;
  std::ptrdiff_t work_ = 0;
};

// One blocking wait of the calling thread. While it lasts a member counts
// as waiting; whoever ends the wait (raises the signal, sends the value,
// moves the clock past the deadline) calls wake() first, so the member is
// at work again before it has even run and time cannot slip past it.
class IdleWait {
 public:
  IdleWait();  // the calling thread's group; none: does nothing
  // At work until the first rearm(): for a wait that must be listed where
  // its waker looks (a deadline with the clock, a waiter with a channel or
  // a signal) before the member counts as waiting, or the wake-up or the
  // clock could pass it by in between.
  struct Later {};
  explicit IdleWait(Later);
  ~IdleWait();
  IdleWait(const IdleWait&) = delete;
  IdleWait& operator=(const IdleWait&) = delete;

  // Whether the calling thread is a member (the wait is counted at all).
  bool counted() const { return group_ != nullptr; }
  // Any thread: the waiter has something to look at.
  void wake();
  // The waiter: it found nothing and waits again.
  void rearm();

 private:
  ActivityGroup* group_;
  std::atomic<bool> waiting_{false};
};

}  // namespace tv
