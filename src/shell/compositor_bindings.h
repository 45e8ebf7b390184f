// The dictation key and the global shortcuts driven by the desktop's own
// key bindings, for Wayland compositors that let no program watch the
// keyboard (sway and the other wlroots compositors). A binding runs the
// program with one link of the form "talvoruna://key/<action>"; that start
// hands the link to the running instance at once and exits, and the running
// instance acts on it on the hand-over's thread, without the main loop:
//
//   dictation-down / dictation-up   Ctrl+Win pressed / let go (hold to talk)
//   answer-short / answer-deep      Win+Enter / Win+Shift+Enter
//   mode-switch                     Win+/
//   dashboard                       Ctrl+Alt+D
//   shortcut                        the configured dictation shortcut
//
// The presses go through the same key machine as a key seen on X11, so a
// held binding works as the held keys do.
//
// Threads: every member may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "port/global_shortcuts.h"
#include "port/key_hook.h"
#include "runtime/main_thread.h"
#include "shell/single_instance.h"

namespace tv::app {

enum class BindingAction {
  DictationDown,
  DictationUp,
  AnswerShort,
  AnswerDeep,
  ModeSwitch,
  Dashboard,
  Shortcut
};

// The action of a start whose only argument is a key link; nothing for any
// other start (which goes the usual way). The scheme is matched without
// case, the rest exactly.
std::optional<BindingAction> binding_action_of(const std::vector<std::string>& args);

// A start by a binding: hands its link to the running instance and gives
// the start's exit code (1, with the reason on stderr, when none runs).
// Nothing for any other start.
std::optional<int> hand_over_binding_start(const std::vector<std::string>& args);

class CompositorBindings {
 public:
  // `shortcuts`: the desktop's own global shortcuts (the window host's),
  // null before it is built. `main`: where shortcut callbacks run.
  CompositorBindings(std::function<port::GlobalShortcuts*()> shortcuts,
                     std::shared_ptr<MainRunner> main, std::function<void(std::string_view)> log);
  ~CompositorBindings();

  // A key hook that hears the bindings' key presses beside those of
  // `inner` (the X11 hook; none or one that cannot start is allowed when
  // `inner_optional`, as on a Wayland session without XWayland).
  std::unique_ptr<port::KeyHook> key_hook(std::unique_ptr<port::KeyHook> inner,
                                          bool inner_optional);
  // The shortcuts to register the program's keys with: each goes to the
  // desktop's as well, and a binding can fire it.
  port::GlobalShortcuts& shortcuts();

  // Acts on a start handed over by a binding; false when `launch` is no
  // key link (it then goes the usual way).
  bool take(const LaunchInfo& launch);
  // Acts on one binding's action.
  void act(BindingAction action);
  // A desktop portal's shortcut `id` pressed or let go: "dictation" is the
  // held key (press and release), the others are the link actions' names
  // and act on their press. False for an id of no action.
  bool take_portal_event(const std::string& id, bool pressed);

  // Whether a route outside X11 has shown that it hears the held key: a
  // binding pressed it, or the desktop portal bound it (note_portal_bound).
  // Until then, on a Wayland desktop nothing says the key is heard.
  bool hold_route_seen() const;
  void note_portal_bound(const std::string& id);

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<port::GlobalShortcuts> shortcuts_;
};

}  // namespace tv::app
