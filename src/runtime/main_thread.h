// The main thread runs the window loop; windows, tray, menus and the
// clipboard are touched only there. Other threads post a closure to it
// (run_on_main) or post one and wait for its result (call_on_main).
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>

namespace tv {

// Implemented by the window host; tests use an inline poster.
class MainThreadPoster {
 public:
  virtual ~MainThreadPoster() = default;
  virtual void post(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;
};

// Installs the poster (the window host at start-up). Without one, closures
// run inline on the caller's thread.
void set_main_thread_poster(std::shared_ptr<MainThreadPoster> poster);
std::shared_ptr<MainThreadPoster> main_thread_poster();

bool on_main_thread();
void run_on_main(std::function<void()> fn);

// Aborts with a message naming `function` and its place when the caller is
// not on the main thread. Without a poster every thread counts as the main
// one (closures run inline then). Use TV_ASSERT_MAIN_THREAD().
void assert_main_thread(const char* function, const char* file, int line);
// The same for a function bound to another thread of its own (an owner
// thread): aborts unless the caller is `owner`. Use TV_ASSERT_ON_THREAD(id).
void assert_on_thread(std::thread::id owner, const char* function, const char* file, int line);

// Checks of the thread a function runs on, in debug and test builds; release
// builds compile them away.
#if defined(TALVORUNA_CHECK_MAIN_THREAD) && TALVORUNA_CHECK_MAIN_THREAD
#define TV_ASSERT_MAIN_THREAD() ::tv::assert_main_thread(__func__, __FILE__, __LINE__)
#define TV_ASSERT_ON_THREAD(owner) ::tv::assert_on_thread((owner), __func__, __FILE__, __LINE__)
#else
#define TV_ASSERT_MAIN_THREAD() ((void)0)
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

// Runs `fn` on the main thread and waits for its result. On the main thread
// itself it runs inline, so it never deadlocks against its own loop.
template <class F>
auto call_on_main(F&& fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (on_main_thread() || !main_thread_poster()) return fn();
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
  auto fut = task->get_future();
  run_on_main([task] { (*task)(); });
  return fut.get();
}

// A poster that runs everything at once on the calling thread (tests).
class InlinePoster final : public MainThreadPoster {
 public:
  void post(std::function<void()> fn) override { fn(); }
  bool on_main_thread() const override { return true; }
};

}  // namespace tv
