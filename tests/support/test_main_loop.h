// A stand-in for the window loop in tests: one named thread that runs posted
// closures in order. Installed as the process's main-thread poster for the
// life of the object, so run_on_main / call_on_main reach it.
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
  // Runs `fn` on the loop and waits for it.
  void run_and_wait(std::function<void()> fn);
  // Waits until everything posted so far has run.
  void drain() {
    run_and_wait([] {});
  }

 private:
  class Poster;
  std::shared_ptr<Poster> poster_;
  std::shared_ptr<MainThreadPoster> previous_;
  Channel<std::function<void()>> queue_{1024};
  std::thread::id id_;
  std::jthread thread_;
};

}  // namespace tv::testing
