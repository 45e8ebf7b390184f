// The task pool that runs commands waiting on the network and background
// loops. Work crosses threads in two ways only: post a task, or post a task
// and get its result back (submit).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "runtime/channel.h"

namespace tv {

// The pool starts with `workers` threads and adds one whenever a task is
// posted while every thread is busy (up to `max_workers`), so a command that
// waits a long time (a dialog, an upload, a stream) never holds up the
// short ones behind it. Threads stay once started.
class TaskPool {
 public:
  // `name` names the worker threads ("name-0", "name-1", ...).
  TaskPool(std::string name, std::size_t workers, std::size_t max_workers = 256);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs `task` on a worker. Tasks posted after shutdown() are dropped.
  void post(std::function<void()> task);

  // Runs `fn` on a worker and hands back its result (or exception).
  template <class F>
  auto submit(F&& fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto fut = task->get_future();
    post([task] { (*task)(); });
    return fut;
  }

  // A token that is stopped when the pool shuts down; long-running tasks
  // (background loops) wait on it.
  std::stop_token stop_token() const { return stop_.get_token(); }

  // Stops the loops, finishes queued tasks and joins the workers.
  void shutdown();

  // How many worker threads exist now.
  std::size_t worker_count() const;

  // Every task posted from now on, queued or running, counts as work of
  // `group` (see runtime/activity.h); for tests on virtual time. Set before
  // the first post.
  void count_in(ActivityGroup& group) { group_ = &group; }

 private:
  void add_worker_locked();

  const std::string name_;
  const std::size_t max_workers_;
  std::stop_source stop_;
  Channel<std::function<void()>> queue_;
  mutable std::mutex mu_;
  std::size_t idle_ = 0;     // workers not running a task (or about to take one)
  std::size_t pending_ = 0;  // tasks posted and not yet taken
  bool shut_ = false;
  std::vector<std::jthread> workers_;
  std::atomic<ActivityGroup*> group_{nullptr};
};

}  // namespace tv
