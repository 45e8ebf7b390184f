#include "dictation/key_machine.h"

namespace tv::dictation {

using port::HookKey;

KeyMachineOutput DictationKeyMachine::on_key(const port::RawKeyEvent& e, bool answer_keys_enabled) {
  KeyMachineOutput out;
  if (e.injected) return out;
  // Which physical modifier keys are down, left and right apart: the
  // other modifier's state is read from here when one of them changes.
  if (e.key == HookKey::Ctrl) {
    if (e.down)
      ctrl_down_.insert(e.keycode);
    else
      ctrl_down_.erase(e.keycode);
  } else if (e.key == HookKey::Win) {
    if (e.down)
      win_down_.insert(e.keycode);
    else
      win_down_.erase(e.keycode);
  }

  switch (e.key) {
    case HookKey::Enter:
      if (answer_keys_enabled && !win_down_.empty() && ctrl_down_.empty()) {
        if (e.down) out.answer = shift_held_ ? "deep" : "short";
        return out;  // the hook's grab keeps this Enter from the application
      }
      [[fallthrough]];
    case HookKey::Other:
      if (e.down && combo_active_) {
        combo_active_ = false;
        out.other_key_stop = true;
        out.press = PressKind::stop();
      }
      break;
    case HookKey::Shift:
      shift_held_ = e.down;
      break;
    case HookKey::Ctrl:
      ctrl_held_ = e.down;
      win_held_ = !win_down_.empty();
      break;
    case HookKey::Win:
      win_held_ = e.down;
      ctrl_held_ = !ctrl_down_.empty();
      break;
  }

  if (ctrl_held_ && win_held_ && e.down) {
    const bool modifier = e.key == HookKey::Ctrl || e.key == HookKey::Win;
    if (modifier && !combo_active_) {
      combo_active_ = true;
      out.press = PressKind::start();
    }
  } else if (ctrl_held_ && win_held_) {
    // An up of some other key while both are held.
  } else if (combo_active_) {
    combo_active_ = false;
    out.press = PressKind::stop();
  }
  return out;
}

}  // namespace tv::dictation
