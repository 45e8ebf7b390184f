// The dictation key: the system-wide key hook ("dictation-key-hook") feeds
// the key machine and posts small events to "dictation-key-presses", which
// turns them into presses (route_press) or answer requests. The hook never
// does the work itself, so a slow press never delays the user's typing.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "dictation/key_machine.h"
#include "dictation/press_events.h"
#include "port/key_hook.h"
#include "runtime/channel.h"

namespace tv::dictation {

struct KeyPressEvent {
  PressKind kind;
};
struct KeyAnswerEvent {
  std::string length;  // "short" or "deep"
};
using DictationKeyEvent = std::variant<KeyPressEvent, KeyAnswerEvent>;

struct KeyListenerEnv {
  std::function<std::unique_ptr<port::KeyHook>()> make_hook;
  std::function<void(PressKind, PressSource)> route_press;
  std::function<void(const std::string& length)> run_shortcut_answer;
  std::function<void(std::string_view)> log;
};

class DictationKeyListener {
 public:
  explicit DictationKeyListener(KeyListenerEnv env);
  ~DictationKeyListener();
  DictationKeyListener(const DictationKeyListener&) = delete;
  DictationKeyListener& operator=(const DictationKeyListener&) = delete;

  // Starts both threads once; a later call does nothing unless the hook
  // could not be started.
  void start();
  // Switches Win+Enter answers on or off (and the hook's grab of them).
  void set_answer_keys(bool on);
  bool answer_keys_enabled() const { return answer_keys_.load(); }
  // Marks the next `ms` of our own key events (a paste) as not the user's.
  void expect_own_keys(std::uint32_t ms);
  // expect_own_keys as a function that shares the hook's slot: a paste that
  // ends after the listener is gone may still call it (it then does nothing).
  std::function<void(std::uint32_t ms)> own_keys_marker() const;
  void stop();

 private:
  void on_key(const port::RawKeyEvent& event);
  void run_events(std::stop_token stop);

  KeyListenerEnv env_;
  std::atomic<bool> hook_started_{false};
  std::atomic<bool> answer_keys_{false};
  DictationKeyMachine machine_;  // the hook thread's alone
  std::shared_ptr<Channel<DictationKeyEvent>> channel_;
  struct HookSlot {
    std::mutex mu;
    std::unique_ptr<port::KeyHook> hook;
  };
  std::shared_ptr<HookSlot> hook_ = std::make_shared<HookSlot>();
  std::jthread events_;
};

}  // namespace tv::dictation
