#include "shell/compositor_bindings.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

namespace tv::app {

namespace {

// The bindings' own key codes, apart from every keyboard's.
constexpr std::uint32_t kBindingCtrl = 0x7fff0001;
constexpr std::uint32_t kBindingWin = 0x7fff0002;
constexpr std::uint32_t kBindingShift = 0x7fff0003;
constexpr std::uint32_t kBindingEnter = 0x7fff0004;

// Begins after the colon, since the scheme is compared on its own, without regard to case.
constexpr std::string_view kKeyLinkPrefix = "//key/";

// Changes only ASCII letters and doesn't depend on the locale.
char key_link_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::optional<BindingAction> binding_action_of(const std::vector<std::string>& args) {
  if (args.size() != 1) return std::nullopt;
  const std::string& link = args[0];
  constexpr std::string_view kScheme = "talvoruna:";
  // Keeps the loop below within the link and the substr after it in range.
  if (link.size() < kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if (key_link_lower(link[i]) != kScheme[i]) return std::nullopt;
  std::string_view rest = std::string_view(link).substr(kScheme.size());
  if (rest.substr(0, kKeyLinkPrefix.size()) != kKeyLinkPrefix) return std::nullopt;
  rest.remove_prefix(kKeyLinkPrefix.size());
  static const std::pair<std::string_view, BindingAction> kActions[] = {
      {"dictation-down", BindingAction::DictationDown},
      {"dictation-up", BindingAction::DictationUp},
      {"answer-short", BindingAction::AnswerShort},
      {"answer-deep", BindingAction::AnswerDeep},
      {"mode-switch", BindingAction::ModeSwitch},
      {"dashboard", BindingAction::Dashboard},
      {"shortcut", BindingAction::Shortcut}};
  for (const auto& [name, action] : kActions)
    if (rest == name) return action;
  return std::nullopt;
}

// Empty means the arguments are no binding and the caller carries on. Otherwise the result is an
// exit code: 0 when the link was handed over, 1 when it couldn't be.
std::optional<int> hand_over_binding_start(const std::vector<std::string>& args) {
  if (!binding_action_of(args)) return std::nullopt;
  auto dir = single_instance_dir();
  std::error_code ec;
  // With ec given, a working directory that can't be read yields an empty path instead of an
  // exception.
  const LaunchInfo launch{args, std::filesystem::current_path(ec).string()};
  Status sent = dir ? SingleInstance::hand_over(*dir, launch) : Status(std::move(dir).take_error());
  if (!sent) {
    std::fprintf(stderr, "Talvoruna is not running: %s\n", sent.error().c_str());
    return 1;
  }
  return 0;
}

// Held by shared_ptr in the wrappers and in the inner hook's callback, so it lives as long as any
// of them.
struct CompositorBindings::State {
  std::function<port::GlobalShortcuts*()> desktop;
  std::shared_ptr<MainRunner> main;
  std::function<void(std::string_view)> log;

  // The key hook's listener, while it runs; one key at a time reaches it.
  std::mutex key_mu;
  std::function<void(const port::RawKeyEvent&)> on_key;
  bool dictation_held = false;
  // Atomic because it is set and read without key_mu. Once true it stays true.
  std::atomic<bool> hold_route_seen{false};

  std::mutex shortcut_mu;
  std::vector<std::pair<std::string, std::function<void()>>> registered;

  void key(port::HookKey k, std::uint32_t code, bool down) {
    // Called with key_mu held.
    if (on_key) on_key(port::RawKeyEvent{k, code, down, false});
  }

  // Takes the first registered shortcut that matches. The callback is copied under the lock and
  // posted after it, so registering or clearing shortcuts can't disturb it.
  void fire(const std::function<bool(const std::string&)>& which) {
    std::function<void()> fn;
    {
      std::lock_guard lock(shortcut_mu);
      for (const auto& [accel, cb] : registered)
        if (which(accel)) {
          fn = cb;
          break;
        }
    }
    if (!fn) {
      if (log) log("[dictation-key] binding for a shortcut that is not registered");
      return;
    }
    main->post(std::move(fn));
  }
};

namespace {

// The bindings' presses and the inner hook's keys, one at a time, to the
// one listener.
class BindingKeyHook final : public port::KeyHook {
 public:
  // inner may be null; with inner_optional the bindings alone are then enough for start to
  // succeed.
  BindingKeyHook(std::shared_ptr<CompositorBindings::State> state,
                 std::unique_ptr<port::KeyHook> inner, bool inner_optional)
      : state_(std::move(state)), inner_(std::move(inner)), inner_optional_(inner_optional) {}
  ~BindingKeyHook() override { stop(); }

  Status start(std::function<void(const port::RawKeyEvent&)> on_key) override {
    if (inner_) {
      auto st = inner_->start([state = state_](const port::RawKeyEvent& e) {
        // The same lock that act takes, so a binding's group of key events is never mixed with
        // keys from the inner hook.
        std::lock_guard lock(state->key_mu);
        if (state->on_key) state->on_key(e);
      });
      if (!st) {
        if (!inner_optional_) return st;
        // Dropped after a failure, so the later calls pass it by and the bindings go on alone.
        inner_.reset();
      }
    } else if (!inner_optional_) {
      return err("no key hook on this system");
    }
    std::lock_guard lock(state_->key_mu);
    // Set only once the inner hook has started or been dropped; keys that arrive earlier find no
    // listener and are ignored.
    state_->on_key = std::move(on_key);
    return {};
  }
  void set_answer_keys_grabbed(bool on) override {
    if (inner_) inner_->set_answer_keys_grabbed(on);
  }
  void expect_own_keys(std::uint32_t ms) override {
    if (inner_) inner_->expect_own_keys(ms);
  }
  void stop() override {
    // Stopped before key_mu is taken, because the inner hook's callback needs that lock and a stop
    // that waits for it would hang.
    if (inner_) inner_->stop();
    std::lock_guard lock(state_->key_mu);
    state_->on_key = nullptr;
    // A release that comes after the stop is then ignored, and the next press counts as a new one.
    state_->dictation_held = false;
  }

 private:
  std::shared_ptr<CompositorBindings::State> state_;
  std::unique_ptr<port::KeyHook> inner_;
  bool inner_optional_;
};

// Registers with the desktop's shortcuts and keeps each for the bindings.
class BindingShortcuts final : public port::GlobalShortcuts {
 public:
  explicit BindingShortcuts(std::shared_ptr<CompositorBindings::State> state)
      : state_(std::move(state)) {}
  Status register_shortcut(const std::string& accelerator,
                           std::function<void()> on_press) override {
    {
      std::lock_guard lock(state_->shortcut_mu);
      // Recorded before the desktop is asked, so the shortcut can be fired by a binding whatever
      // the desktop answers.
      state_->registered.emplace_back(accelerator, on_press);
    }
    // Looked up at each call instead of being kept; without a desktop service the registration
    // still succeeds.
    port::GlobalShortcuts* desktop = state_->desktop ? state_->desktop() : nullptr;
    if (!desktop) return {};
    // The desktop refusing the keys (taken, or none seen on Wayland) is
    // still reported; the binding works either way.
    return desktop->register_shortcut(accelerator, std::move(on_press));
  }
  void unregister_shortcuts() override {
    {
      std::lock_guard lock(state_->shortcut_mu);
      state_->registered.clear();
    }
    if (port::GlobalShortcuts* desktop = state_->desktop ? state_->desktop() : nullptr)
      desktop->unregister_shortcuts();
  }

 private:
  std::shared_ptr<CompositorBindings::State> state_;
};

}  // namespace

CompositorBindings::CompositorBindings(std::function<port::GlobalShortcuts*()> shortcuts,
                                       std::shared_ptr<MainRunner> main,
                                       std::function<void(std::string_view)> log)
    : state_(std::make_shared<State>()) {
  state_->desktop = std::move(shortcuts);
  state_->main = std::move(main);
  state_->log = std::move(log);
  shortcuts_ = std::make_unique<BindingShortcuts>(state_);
}

CompositorBindings::~CompositorBindings() = default;

std::unique_ptr<port::KeyHook> CompositorBindings::key_hook(std::unique_ptr<port::KeyHook> inner,
                                                            bool inner_optional) {
  return std::make_unique<BindingKeyHook>(state_, std::move(inner), inner_optional);
}

port::GlobalShortcuts& CompositorBindings::shortcuts() { return *shortcuts_; }

// False means the launch is no binding and is left to the caller.
bool CompositorBindings::take(const LaunchInfo& launch) {
  const auto action = binding_action_of(launch.args);
  if (!action) return false;
  act(*action);
  return true;
}

bool CompositorBindings::hold_route_seen() const { return state_->hold_route_seen; }

// A bound "dictation" shortcut counts as a hold route even before its first press.
void CompositorBindings::note_portal_bound(const std::string& id) {
  if (id == "dictation") state_->hold_route_seen = true;
}

// The portal reports press and release under the one id "dictation", so pressed picks the action.
// Other ids use the link names.
bool CompositorBindings::take_portal_event(const std::string& id, bool pressed) {
  if (id == "dictation") {
    act(pressed ? BindingAction::DictationDown : BindingAction::DictationUp);
    return true;
  }
  const auto action = binding_action_of({"talvoruna://key/" + id});
  // The link names for the two halves of a hold are refused as portal ids.
  if (!action || *action == BindingAction::DictationDown || *action == BindingAction::DictationUp)
    return false;
  // A release is still reported as taken, but does nothing: "dashboard" pressed and released opens
  // it once.
  if (pressed) act(*action);
  return true;
}

void CompositorBindings::act(BindingAction action) {
  using port::HookKey;
  State& s = *state_;
  switch (action) {
    case BindingAction::DictationDown: {
      s.hold_route_seen = true;
      std::lock_guard lock(s.key_mu);
      // A compositor repeats nothing with --no-repeat, but a second down
      // while held is no second press either.
      if (s.dictation_held) break;
      s.dictation_held = true;
      // Both made-up keys go down under one lock and come up in reverse order in DictationUp, so
      // the listener sees a whole Ctrl+Win hold.
      s.key(HookKey::Ctrl, kBindingCtrl, true);
      s.key(HookKey::Win, kBindingWin, true);
      break;
    }
    case BindingAction::DictationUp: {
      std::lock_guard lock(s.key_mu);
      // A release without a press, or a second one, sends nothing.
      if (!s.dictation_held) break;
      s.dictation_held = false;
      s.key(HookKey::Win, kBindingWin, false);
      s.key(HookKey::Ctrl, kBindingCtrl, false);
      break;
    }
    case BindingAction::AnswerShort:
    case BindingAction::AnswerDeep: {
      const bool deep = action == BindingAction::AnswerDeep;
      std::lock_guard lock(s.key_mu);
      // A full press and release in one go: Win, Enter for the short answer, with Shift held
      // around Enter for the deep one. The listener is left with no key down.
      s.key(HookKey::Win, kBindingWin, true);
      if (deep) s.key(HookKey::Shift, kBindingShift, true);
      s.key(HookKey::Enter, kBindingEnter, true);
      s.key(HookKey::Enter, kBindingEnter, false);
      if (deep) s.key(HookKey::Shift, kBindingShift, false);
      s.key(HookKey::Win, kBindingWin, false);
      break;
    }
    case BindingAction::ModeSwitch:
      // Must be spelled as in the registration, since the accelerators are compared as plain
      // strings.
      s.fire([](const std::string& a) { return a == "Super+slash"; });
      break;
    case BindingAction::Dashboard:
      s.fire([](const std::string& a) { return a == "Ctrl+Alt+D"; });
      break;
    case BindingAction::Shortcut:
      // Whatever is registered besides the two fixed accelerators; with several of them, the first
      // one registered is fired.
      s.fire([](const std::string& a) { return a != "Super+slash" && a != "Ctrl+Alt+D"; });
      break;
  }
}

}  // namespace tv::app
