/*
 * Drives the listener with a fake hook and checks what reaches the environment's functions and the
 * log. The fake's shared state outlives each hook the listener makes, so a test can send keys,
 * read the grab flag or make the start fail from outside.
 */
#include "dictation/dictation_key_listener.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "port/testing/fake_key_hook.h"

namespace tv::dictation {
namespace {

using namespace std::chrono_literals;
using port::HookKey;
using port::testing::FakeKeyHook;
using port::testing::send_key;

// Gathers what the worker thread reports, so the test thread can wait for it.
struct Heard {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> items;
  void add(std::string s) {
    std::lock_guard lock(mu);
    items.push_back(std::move(s));
    cv.notify_all();
  }
  std::vector<std::string> wait_for(std::size_t n) {
    std::unique_lock lock(mu);
    // Gives up after five seconds and returns what has come so far; a missing event then fails the
    // comparison and doesn't hang the test.
    cv.wait_for(lock, 5s, [&] { return items.size() >= n; });
    return items;
  }
};

TEST(DictationKeyListener, KeysBecomePressesAndAnswersOnTheKeyEventThread) {
  auto shared = std::make_shared<FakeKeyHook::Shared>();
  Heard heard;
  std::vector<std::string> lines;
  std::mutex lines_mu;
  // Declared after the things its callbacks refer to, so it is destroyed first and its worker is
  // joined while they still exist.
  DictationKeyListener listener(
      KeyListenerEnv{[shared] { return std::make_unique<FakeKeyHook>(shared); },
                     [&](PressKind k, PressSource s) {
                       heard.add(press_kind_name(k) + " " + press_source_name(s));
                     },
                     [&](const std::string& length) { heard.add("answer " + length); },
                     [&](std::string_view l) {
                       std::lock_guard lock(lines_mu);
                       lines.emplace_back(l);
                     }});
  listener.start();
  listener.start();  // the second call does nothing
  ASSERT_TRUE(shared->started);
  // Ctrl and Win together start push-to-talk, and the third key stops it. The two releases after
  // that must add no second stop.
  send_key(*shared, HookKey::Ctrl, 37, true);
  send_key(*shared, HookKey::Win, 133, true);
  send_key(*shared, HookKey::Other, 38, true);
  send_key(*shared, HookKey::Win, 133, false);
  send_key(*shared, HookKey::Ctrl, 37, false);
  // Answer keys only while they are on, and grabbed only then.
  send_key(*shared, HookKey::Win, 133, true);
  // The answer keys are still off, so this Enter must leave nothing in the list.
  send_key(*shared, HookKey::Enter, 36, true);
  listener.set_answer_keys(true);
  EXPECT_TRUE(shared->answer_keys_grabbed);
  // Win is still down from the earlier press, so Enter alone is enough for an answer.
  send_key(*shared, HookKey::Enter, 36, true);
  listener.set_answer_keys(false);
  EXPECT_FALSE(shared->answer_keys_grabbed);
  EXPECT_EQ(heard.wait_for(3), (std::vector<std::string>{"PushToTalkStart FnKey",
                                                         "PushToTalkStop FnKey", "answer short"}));
  std::lock_guard lock(lines_mu);
  // A single "listener started" line also proves that the second start() did nothing.
  EXPECT_EQ(lines, (std::vector<std::string>{"[dictation-key] listener started (hold Ctrl+Win)",
                                             "[dictation-key] another key with Ctrl+Win — stopping",
                                             "[interview] answer keys (Win+Enter) on",
                                             "[interview] answer keys (Win+Enter) off"}));
}

TEST(DictationKeyListener, AHookThatCannotStartIsLoggedAndTriedAgainLater) {
  auto shared = std::make_shared<FakeKeyHook::Shared>();
  shared->fail_start = true;
  std::vector<std::string> lines;
  // The press and answer functions may be left empty, because the worker checks them before each
  // call.
  DictationKeyListener listener(
      KeyListenerEnv{[shared] { return std::make_unique<FakeKeyHook>(shared); }, nullptr, nullptr,
                     [&](std::string_view l) { lines.emplace_back(l); }});
  listener.start();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[dictation-key] could not install the keyboard hook — Ctrl+Win can't be "
                       "heard"}));
  // The next start() gets through only because the failed one cleared its started flag.
  shared->fail_start = false;
  listener.start();
  EXPECT_TRUE(shared->started);
}

}  // namespace
}  // namespace tv::dictation
