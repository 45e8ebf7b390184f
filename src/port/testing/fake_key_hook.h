// A key hook driven by a test: press() and release() feed key events to the
// listener on the calling thread, as the real hook's thread would.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "port/key_hook.h"

namespace tv::port::testing {

class FakeKeyHook final : public KeyHook {
 public:
  struct Shared {
    std::mutex mu;
    std::function<void(const RawKeyEvent&)> on_key;
    bool answer_keys_grabbed = false;
    bool started = false;
    bool fail_start = false;
  };
  explicit FakeKeyHook(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  Status start(std::function<void(const RawKeyEvent&)> on_key) override {
    std::lock_guard lock(shared_->mu);
    if (shared_->fail_start) return err("no keys here");
    shared_->on_key = std::move(on_key);
    shared_->started = true;
    return {};
  }
  void set_answer_keys_grabbed(bool on) override {
    std::lock_guard lock(shared_->mu);
    shared_->answer_keys_grabbed = on;
  }
  void expect_own_keys(std::uint32_t) override {}
  void stop() override {
    std::lock_guard lock(shared_->mu);
    shared_->on_key = nullptr;
    shared_->started = false;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// Sends one event to whoever listens on `shared`.
inline void send_key(FakeKeyHook::Shared& shared, HookKey key, std::uint32_t code, bool down) {
  std::function<void(const RawKeyEvent&)> fn;
  {
    std::lock_guard lock(shared.mu);
    fn = shared.on_key;
  }
  if (fn) fn(RawKeyEvent{key, code, down, false});
}

}  // namespace tv::port::testing
