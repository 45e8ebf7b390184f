#include "runtime/task_pool.h"

#include "runtime/threads.h"

namespace tv {

TaskPool::TaskPool(std::string name, std::size_t workers) : queue_(4096) {
  if (workers == 0) workers = 1;
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.push_back(spawn_named(name + "-" + std::to_string(i), [this](std::stop_token) {
      while (auto task = queue_.recv()) {
        try {
          (*task)();
        } catch (...) {
          // A task reports its own failures; one that throws must not take
          // the worker down with it.
        }
      }
    }));
  }
}

TaskPool::~TaskPool() { shutdown(); }

void TaskPool::post(std::function<void()> task) { queue_.send(std::move(task)); }

void TaskPool::shutdown() {
  stop_.request_stop();
  queue_.close();
  for (auto& w : workers_) {
    if (w.joinable()) w.join();
  }
  workers_.clear();
}

TaskPool& task_pool() {
  static TaskPool pool("tv-task", std::max(4u, std::thread::hardware_concurrency()));
  return pool;
}

}  // namespace tv
