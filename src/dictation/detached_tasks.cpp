/*
 * Runs each task on a detached thread that shares one counted state with its owner, so a thread
 * still running when stop() gives up waiting keeps valid state.
 */
#include "dictation/detached_tasks.h"

#include <thread>

#include "runtime/threads.h"

namespace tv::dictation {

DetachedTasks::DetachedTasks() : state_(std::make_shared<State>()) {}

void DetachedTasks::spawn(std::string name, std::function<void(std::stop_token)> fn) {
  auto st = state_;
  {
    // Counted before the thread exists, so a stop() right after spawn() already waits for it.
    std::lock_guard lock(st->mu);
    ++st->running;
  }
  std::thread([st, name = std::move(name), fn = std::move(fn)] {
    set_current_thread_name(name);
    fn(st->stop.get_token());
    std::lock_guard lock(st->mu);
    --st->running;
    st->cv.notify_all();
  }).detach();
}

void DetachedTasks::stop(std::chrono::milliseconds limit) {
  state_->stop.request_stop();
  std::unique_lock lock(state_->mu);
  state_->cv.wait_for(lock, limit, [this] { return state_->running == 0; });
}

std::stop_token DetachedTasks::token() const { return state_->stop.get_token(); }

}  // namespace tv::dictation
