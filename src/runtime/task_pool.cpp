#include "runtime/task_pool.h"

#include "runtime/threads.h"

#include <algorithm>

namespace tv {

TaskPool::TaskPool(std::string name, std::size_t workers, std::size_t max_workers)
    : name_(std::move(name)), max_workers_(std::max<std::size_t>(1, max_workers)), queue_(4096) {
  std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < std::clamp<std::size_t>(workers, 1, max_workers_); ++i)
    add_worker_locked();
}

TaskPool::~TaskPool() { shutdown(); }

void TaskPool::add_worker_locked() {
  ++idle_;
  // A worker belongs to no group of the thread that happened to post:
  // only the tasks it runs are counted.
  ActivityGroup::Member none(nullptr);
  workers_.push_back(
      spawn_named(name_ + "-" + std::to_string(workers_.size()), [this](std::stop_token) {
        while (auto task = queue_.recv()) {
          ActivityGroup* group = group_.load();
          ActivityGroup::Member member(group, ActivityGroup::Member::Adopt{});
          {
            std::lock_guard lock(mu_);
            --idle_;
            --pending_;
          }
          try {
            (*task)();
          } catch (...) {
            // A task reports its own failures; one that throws must not take
            // the worker down with it.
          }
          std::lock_guard lock(mu_);
          ++idle_;
        }
      }));
}

void TaskPool::post(std::function<void()> task) {
  ActivityGroup* group = group_.load();
  {
    std::lock_guard lock(mu_);
    if (shut_) return;
    ++pending_;
    if (pending_ > idle_ && workers_.size() < max_workers_) add_worker_locked();
  }
  // The task is counted from here; the worker that runs it takes the count
  // over and gives it back when the task ends.
  if (group) group->add_work();
  if (!queue_.send(std::move(task)) && group) group->finish_work();
}

std::size_t TaskPool::worker_count() const {
  std::lock_guard lock(mu_);
  return workers_.size();
}

void TaskPool::shutdown() {
  {
    std::lock_guard lock(mu_);
    shut_ = true;
  }
  stop_.request_stop();
  queue_.close();
  // No worker is added once shut_ is set, so the list is stable here.
  for (auto& w : workers_) {
    if (w.joinable()) w.join();
  }
  std::lock_guard lock(mu_);
  workers_.clear();
}

}  // namespace tv
