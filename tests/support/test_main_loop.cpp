#include "support/test_main_loop.h"

#include <future>

#include "runtime/threads.h"

namespace tv::testing {

class TestMainLoop::Poster final : public MainThreadPoster {
 public:
  explicit Poster(TestMainLoop* loop) : loop_(loop) {}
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
  previous_ = main_thread_poster();
  poster_ = std::make_shared<Poster>(this);
  set_main_thread_poster(poster_);
}

TestMainLoop::~TestMainLoop() {
  drain();
  set_main_thread_poster(previous_);
  queue_.close();
  thread_.join();
}

void TestMainLoop::run_and_wait(std::function<void()> fn) {
  std::promise<void> done;
  queue_.send([&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace tv::testing
