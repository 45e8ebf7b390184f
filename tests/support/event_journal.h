// The events and log lines of the code under test, kept from any thread:
// the one journal the tests share. It hands out a log function and an
// event function, or a call's application handle that writes to both. The
// call's level events ("interview-level", ten a second) are only counted.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/page_events.h"
#include "call/call_app.h"
#include "runtime/activity.h"
#include "runtime/task_pool.h"
#include "runtime/threads.h"
#include "runtime/wake_signal.h"

namespace tv::testing {

class EventJournal {
 public:
  using Spawn = std::function<void(std::function<void()> task)>;

  // The function that keeps a log line.
  std::function<void(std::string_view)> log() {
    return [this](std::string_view l) {
      {
        std::lock_guard lock(mu_);
        lines_.emplace_back(l);
      }
      changed_.notify();
    };
  }
  // The function that keeps an event with its payload.
  bridge::EmitEvent emit() {
    return [this](const port::EventMessage& m) {
      const std::string& e = m.event();
      const std::string& p = m.payload_json();
      std::function<void(const std::string&)> hook;
      {
        std::lock_guard lock(mu_);
        if (e == "interview-level") {
          ++levels_;
          return;
        }
        events_.emplace_back(e, p);
        hook = on_event_;
      }
      changed_.notify();
      if (hook) hook(e + " " + p);
    };
  }

  // A call's handle on `clock` whose tasks go to `spawn` (none: run at
  // once, on the caller's thread).
  call::CallApp app(const Clock& clock, Spawn spawn = nullptr) {
    call::CallApp a;
    a.clock = &clock;
    a.emit = emit();
    a.log = log();
    if (spawn)
      a.spawn = std::move(spawn);
    else
      a.spawn = [](std::function<void()> t) { t(); };
    return a;
  }
  // Tasks on `pool`.
  call::CallApp app(const Clock& clock, TaskPool& pool) {
    return app(clock, [&pool](std::function<void()> t) { pool.post(std::move(t)); });
  }

  // Called with "{event} {payload}" on the emitting thread after each
  // event is kept; set it before the first event.
  void on_event(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(mu_);
    on_event_ = std::move(hook);
  }

  // Forgets the events and lines kept so far.
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
    lines_.clear();
    levels_ = 0;
  }

  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> events_named(std::string_view name) {
    std::vector<std::string> out;
    for (const auto& [e, p] : events())
      if (e == name) out.push_back(p);
    return out;
  }
  std::size_t level_events() {
    std::lock_guard lock(mu_);
    return levels_;
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // The events of that name with that payload.
  bool saw(std::string_view name, std::string_view payload) {
    for (const auto& [e, p] : events())
      if (e == name && p == payload) return true;
    return false;
  }
  // The lines that hold `part`, in order.
  std::vector<std::string> lines_with(std::string_view part) {
    std::vector<std::string> out;
    for (const auto& l : lines())
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }
  std::size_t count_lines(std::string_view line) {
    std::size_t n = 0;
    for (const auto& l : lines()) n += l == line;
    return n;
  }
  // Waits (real time, at most `limit`) until `count` events of that name
  // came. On virtual time the waiter counts as waiting, and each event
  // counts it at work again before it looks.
  bool wait_event(std::string_view name, std::size_t count = 1,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return wait(
        [&] {
          std::size_t n = 0;
          for (const auto& [e, p] : events_) n += e == name;
          return n >= count;
        },
        limit);
  }
  bool wait_line(std::string_view line,
                 std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return wait(
        [&] {
          for (const auto& l : lines_)
            if (l == line) return true;
          return false;
        },
        limit);
  }

 private:
  // `done` is looked at under the lock.
  template <class F>
  bool wait(F done, std::chrono::milliseconds limit) {
    const SteadyTime until = real_clock().now() + limit;
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (done()) return true;
      }
      if (changed_.wait_until(until, {}, real_clock()) == WakeResult::TimedOut) {
        std::lock_guard lock(mu_);
        return done();
      }
    }
  }

  std::mutex mu_;
  WakeSignal changed_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<std::string> lines_;
  std::size_t levels_ = 0;
  std::function<void(const std::string&)> on_event_;
};

// The tasks a call's handle starts, each on a thread of its own (a thread
// of `group` when one is given, so virtual time waits for them); all are
// joined by join() and at the end.
class TaskThreads {
 public:
  explicit TaskThreads(ActivityGroup* group = nullptr) : group_(group) {}
  ~TaskThreads() { join(); }
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;

  EventJournal::Spawn spawn() {
    return [this](std::function<void()> task) {
      ActivityGroup::Member member(group_);
      running_.fetch_add(1);
      auto thread = spawn_named("test-task", [this, task = std::move(task)](std::stop_token) {
        task();
        running_.fetch_sub(1);
      });
      std::lock_guard lock(mu_);
      threads_.push_back(std::move(thread));
    };
  }
  // How many tasks have not ended yet.
  std::size_t running() const { return running_.load(); }
  // Joins every task, also those the tasks start meanwhile.
  void join() {
    for (;;) {
      std::vector<std::jthread> threads;
      {
        std::lock_guard lock(mu_);
        threads.swap(threads_);
      }
      if (threads.empty()) return;
      threads.clear();
    }
  }

 private:
  ActivityGroup* const group_;
  std::atomic<std::size_t> running_{0};
  std::mutex mu_;
  std::vector<std::jthread> threads_;
};

}  // namespace tv::testing
