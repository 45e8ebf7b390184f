// A stand-in for the window loop in tests: one named thread that runs posted
// closures in order. Its runner() is the main-thread runner a test hands to
// the parts it builds.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "runtime/channel.h"
#include "runtime/main_thread.h"

namespace tv::testing {

class TestMainLoop {
 public:
  TestMainLoop();
  ~TestMainLoop();
  TestMainLoop(const TestMainLoop&) = delete;
  TestMainLoop& operator=(const TestMainLoop&) = delete;

  std::thread::id thread_id() const { return id_; }
  // Posts to this loop; valid for the loop's life.
  MainRunner& runner() { return *runner_; }
  std::shared_ptr<MainRunner> shared_runner() { return runner_; }
  // Runs `fn` on the loop and waits for it.
  void run_and_wait(std::function<void()> fn);
  // Waits until everything posted so far has run.
  void drain() {
    run_and_wait([] {});
  }

 private:
  class Runner;
  std::shared_ptr<MainRunner> runner_;
  Channel<std::function<void()>> queue_{1024};
  std::thread::id id_;
  std::jthread thread_;
};

}  // namespace tv::testing
