/*
 * Checks that the thread assertions let the right thread pass and end the process on another. The
 * death tests need TALVORUNA_CHECK_MAIN_THREAD on, since the macros check nothing without it.
 */
#include "runtime/main_thread.h"

#include <gtest/gtest.h>

#include <thread>

namespace tv {
namespace {

// A runner whose main thread is the thread that made it.
class ThisThreadRunner final : public MainRunner {
 public:
  void post(std::function<void()> fn) override { fn(); }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }

 private:
  std::thread::id main_ = std::this_thread::get_id();
};

// A function of its own, because the macro reports __func__ and the expected message starts with
// this name.
void touch_windows(const MainRunner& main) { TV_ASSERT_MAIN_THREAD(main); }

TEST(MainThreadCheck, PassesOnTheMainThreadAndAbortsElsewhereNamingTheFunction) {
  ThisThreadRunner main;
  touch_windows(main);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(std::thread([&main] { touch_windows(main); }).join(),
               "touch_windows must be called on the main thread");
}

TEST(MainThreadCheck, UnderAnInlineRunnerEveryThreadIsTheMainOne) {
  InlineRunner main;
  std::thread([&main] { touch_windows(main); }).join();
}

TEST(OwnerThreadCheck, AbortsOffTheOwnerThread) {
  const auto owner = std::this_thread::get_id();
  TV_ASSERT_ON_THREAD(owner);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Here __func__ names the lambda's call operator, so the pattern matches only the text after it.
  EXPECT_DEATH(std::thread([owner] { TV_ASSERT_ON_THREAD(owner); }).join(),
               "must be called on its owner thread");
}

}  // namespace
}  // namespace tv
