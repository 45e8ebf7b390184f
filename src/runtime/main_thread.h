// The main thread runs the window loop; windows, tray, menus and the
// clipboard are touched only there. Other threads reach it through the main
// thread's runner, which run_app builds once and hands to every part that
// needs it, as it hands out the task pool: post() a closure, run_or_post()
// one (at once when already there), or call() one and wait for its result.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>

namespace tv {

// The desktop's runner posts to the window loop; tests hand in an
// InlineRunner or a loop of their own (tests/support/test_main_loop.h).
class MainRunner {
 public:
  virtual ~MainRunner() = default;
  // Queues `fn` to run on the main thread, after what is already queued,
  // even when the caller is the main thread. Any thread.
  virtual void post(std::function<void()> fn) = 0;
  // Whether the caller is the main thread. Any thread.
  virtual bool on_main_thread() const = 0;

  // Runs `fn` at once on the main thread, else posts it there (post()
  // defers even on the main thread, which would let a window event slip by
  // before, say, a new window's handler is installed).
  void run_or_post(std::function<void()> fn) {
    if (on_main_thread()) {
      fn();
    } else {
      post(std::move(fn));
    }
  }

  // Runs `fn` on the main thread and waits for its result. On the main
  // thread itself it runs inline, so it never deadlocks against its own loop.
  // A loop that drops the task without running it (it has ended) makes the
  // wait throw std::future_error (broken promise) instead of hanging.
  template <class F>
  auto call(F&& fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (on_main_thread()) return fn();
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto fut = task->get_future();
    post([task] { (*task)(); });
    task.reset();  // only the queued closure holds the task now
    return fut.get();
  }
};

// A runner that runs everything at once on the calling thread, for tests
// and tools without a window loop: every thread counts as the main one.
class InlineRunner final : public MainRunner {
 public:
  void post(std::function<void()> fn) override { fn(); }
  bool on_main_thread() const override { return true; }
};

// Aborts with a message naming `function` and its place when the caller is
// not on `runner`'s main thread. Use TV_ASSERT_MAIN_THREAD(runner).
void assert_main_thread(const MainRunner& runner, const char* function, const char* file, int line);
// The same for a function bound to another thread of its own (an owner
// thread): aborts unless the caller is `owner`. Use TV_ASSERT_ON_THREAD(id).
void assert_on_thread(std::thread::id owner, const char* function, const char* file, int line);

// Checks of the thread a function runs on, in debug and test builds; release
// builds compile them away.
#if defined(TALVORUNA_CHECK_MAIN_THREAD) && TALVORUNA_CHECK_MAIN_THREAD
#define TV_ASSERT_MAIN_THREAD(runner) \
  ::tv::assert_main_thread((runner), __func__, __FILE__, __LINE__)
#define TV_ASSERT_ON_THREAD(owner) ::tv::assert_on_thread((owner), __func__, __FILE__, __LINE__)
#else
#define TV_ASSERT_MAIN_THREAD(runner) ((void)sizeof(runner))
#define TV_ASSERT_ON_THREAD(owner) ((void)sizeof(owner))
#endif

// A one-shot reply: the main thread answers once, the caller waits for it.
template <class T>
class OneShot {
 public:
  OneShot() : state_(std::make_shared<std::promise<T>>()), future_(state_->get_future()) {}
  auto sender() const { return state_; }
  T wait() { return future_.get(); }
  template <class Rep, class Period>
  bool ready_within(std::chrono::duration<Rep, Period> d) {
    return future_.wait_for(d) == std::future_status::ready;
  }

 private:
  std::shared_ptr<std::promise<T>> state_;
  std::future<T> future_;
};

}  // namespace tv
