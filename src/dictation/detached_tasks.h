// Threads that run on their own (a live session, a prefetch, a held retry)
// but that their owner can end: stop() requests every task's stop token and
// waits until each has returned, so none outlives what it uses.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

namespace tv::dictation {

class DetachedTasks {
 public:
  DetachedTasks();
  void spawn(std::string name, std::function<void(std::stop_token)> fn);
  // Requests the stop, then waits at most `limit` for the tasks to end.
  void stop(std::chrono::milliseconds limit = std::chrono::seconds(5));
  std::stop_token token() const;

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    int running = 0;
    std::stop_source stop;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tv::dictation
