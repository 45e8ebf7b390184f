#include "runtime/main_thread.h"

#include <gtest/gtest.h>

#include <thread>

namespace tv {
namespace {

// A poster whose main thread is the thread that made it.
class ThisThreadPoster final : public MainThreadPoster {
 public:
  void post(std::function<void()> fn) override { fn(); }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }

 private:
  std::thread::id main_ = std::this_thread::get_id();
};

void touch_windows() { TV_ASSERT_MAIN_THREAD(); }

class MainThreadCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = main_thread_poster();
    set_main_thread_poster(std::make_shared<ThisThreadPoster>());
  }
  void TearDown() override { set_main_thread_poster(previous_); }
  std::shared_ptr<MainThreadPoster> previous_;
};

TEST_F(MainThreadCheck, PassesOnTheMainThreadAndAbortsElsewhereNamingTheFunction) {
  touch_windows();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(std::thread([] { touch_windows(); }).join(),
               "touch_windows must be called on the main thread");
}

TEST_F(MainThreadCheck, WithoutAPosterEveryThreadIsTheMainOne) {
  set_main_thread_poster(nullptr);
  std::thread([] { touch_windows(); }).join();
}

TEST(OwnerThreadCheck, AbortsOffTheOwnerThread) {
  const auto owner = std::this_thread::get_id();
  TV_ASSERT_ON_THREAD(owner);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(std::thread([owner] { TV_ASSERT_ON_THREAD(owner); }).join(),
               "must be called on its owner thread");
}

}  // namespace
}  // namespace tv
