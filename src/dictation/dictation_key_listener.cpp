/*
 * Turns raw key events into presses and answer requests across two threads. The hook's callback
 * runs the key machine and queues what comes out; a worker takes the events off the channel and
 * calls the environment's functions. The hook lives in a slot with its own mutex, which start,
 * stop, the answer-key switch and the own-keys marker all lock before they touch it.
 */
#include "dictation/dictation_key_listener.h"

#include <limits>

#include "runtime/threads.h"

namespace tv::dictation {

DictationKeyListener::DictationKeyListener(KeyListenerEnv env) : env_(std::move(env)) {}

DictationKeyListener::~DictationKeyListener() { stop(); }

void DictationKeyListener::start() {
  // The exchange lets one caller through. A failed hook start clears the flag again, so a later
  // call retries with the channel and worker already made.
  if (hook_started_.exchange(true)) return;
  if (!channel_) {
    channel_ =
        std::make_shared<Channel<DictationKeyEvent>>(std::numeric_limits<std::size_t>::max());
    events_ = spawn_named("dictation-key-presses", [this](std::stop_token st) { run_events(st); });
  }
  std::lock_guard lock(hook_->mu);
  auto& hook = hook_->hook;
  hook = env_.make_hook ? env_.make_hook() : nullptr;
  Status started = hook ? hook->start([this](const port::RawKeyEvent& e) { on_key(e); })
                        : Status(err("no key hook on this system"));
  if (!started) {
    if (env_.log)
      env_.log("[dictation-key] could not install the keyboard hook — Ctrl+Win can't be heard");
    hook.reset();
    hook_started_.store(false);
    return;
  }
  // A new hook doesn't know an earlier switch: after set_answer_keys(true) with a failed hook, the
  // retry that succeeds applies the stored value here.
  hook->set_answer_keys_grabbed(answer_keys_.load());
  if (env_.log) env_.log("[dictation-key] listener started (hold Ctrl+Win)");
}

void DictationKeyListener::set_answer_keys(bool on) {
  start();
  answer_keys_.store(on);
  {
    std::lock_guard lock(hook_->mu);
    if (hook_->hook) hook_->hook->set_answer_keys_grabbed(on);
  }
  if (env_.log) env_.log(std::string("[interview] answer keys (Win+Enter) ") + (on ? "on" : "off"));
}

void DictationKeyListener::expect_own_keys(std::uint32_t ms) {
  std::lock_guard lock(hook_->mu);
  if (hook_->hook) hook_->hook->expect_own_keys(ms);
}

std::function<void(std::uint32_t)> DictationKeyListener::own_keys_marker() const {
  return [slot = hook_](std::uint32_t ms) {
    std::lock_guard lock(slot->mu);
    if (slot->hook) slot->hook->expect_own_keys(ms);
  };
}

// Takes no lock on the hook slot: stop() holds that mutex while it stops the hook, so a lock here
// could block against it.
void DictationKeyListener::on_key(const port::RawKeyEvent& event) {
  const KeyMachineOutput out = machine_.on_key(event, answer_keys_.load());
  if (out.other_key_stop && env_.log)
    env_.log("[dictation-key] another key with Ctrl+Win — stopping");
  if (!channel_) return;
  if (out.answer) channel_->try_send(KeyAnswerEvent{*out.answer});
  if (out.press) channel_->try_send(KeyPressEvent{*out.press});
}

void DictationKeyListener::run_events(std::stop_token stop) {
  auto channel = channel_;
  while (auto ev = channel->recv(stop)) {
    if (auto* a = std::get_if<KeyAnswerEvent>(&*ev)) {
      if (env_.run_shortcut_answer) env_.run_shortcut_answer(a->length);
    } else if (auto* p = std::get_if<KeyPressEvent>(&*ev)) {
      // X11 has no Start menu that a lone Win release opens, so no neutral
      // key is sent before the press.
      if (env_.route_press) env_.route_press(p->kind, PressSource::FnKey);
    }
  }
}

// The hook goes first so that no new keys arrive, then the channel closes and the worker is
// joined. The destructor calls this again after an explicit stop; by then the slot is empty and
// the thread not joinable.
void DictationKeyListener::stop() {
  {
    std::lock_guard lock(hook_->mu);
    if (hook_->hook) hook_->hook->stop();
    hook_->hook.reset();
  }
  hook_started_.store(false);
  if (channel_) channel_->close();
  if (events_.joinable()) {
    events_.request_stop();
    events_.join();
  }
}

}  // namespace tv::dictation
