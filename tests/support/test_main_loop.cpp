/*
 * Runs closures from a queue on one thread, which the Runner presents as the main thread.
 * Construction waits for the thread's id, and destruction runs what is queued before closing the
 * queue and joining.
 */
#include "support/test_main_loop.h"

#include <future>

#include "runtime/threads.h"

namespace tv::testing {

class TestMainLoop::Runner final : public MainRunner {
 public:
  explicit Runner(TestMainLoop* loop) : loop_(loop) {}
  void post(std::function<void()> fn) override { loop_->queue_.send(std::move(fn)); }
  bool on_main_thread() const override { return std::this_thread::get_id() == loop_->id_; }

 private:
  TestMainLoop* loop_;
};

TestMainLoop::TestMainLoop() {
  std::promise<std::thread::id> started;
  auto fut = started.get_future();
  thread_ = spawn_named("test-main", [this, &started](std::stop_token) {
    started.set_value(std::this_thread::get_id());
    while (auto fn = queue_.recv()) (*fn)();
  });
  id_ = fut.get();
  runner_ = std::make_shared<Runner>(this);
}

TestMainLoop::~TestMainLoop() {
  drain();
  queue_.close();
  thread_.join();
}

// Capturing by reference is sound because this waits for the closure. Called from the loop's own
// thread, it would wait forever.
void TestMainLoop::run_and_wait(std::function<void()> fn) {
  std::promise<void> done;
  queue_.send([&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace tv::testing
