// The dictation key's state machine: Ctrl+Win held together is one
// push-to-talk press (start on the second key down, stop on the first key
// up or on any other key pressed meanwhile), and, while the answer keys are
// on, Win+Enter / Win+Shift+Enter ask for a short / deep answer. Pure code:
// the hook thread feeds it every key event and acts on what it answers.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "dictation/press_events.h"
#include "port/key_hook.h"

namespace tv::dictation {

struct KeyMachineOutput {
  std::optional<PressKind> press;     // PushToTalkStart or PushToTalkStop
  std::optional<std::string> answer;  // "short" or "deep"
  bool other_key_stop = false;        // log "another key with Ctrl+Win — stopping"
  bool operator==(const KeyMachineOutput&) const = default;
};

class DictationKeyMachine {
 public:
  KeyMachineOutput on_key(const port::RawKeyEvent& event, bool answer_keys_enabled);

  bool ctrl_held() const { return ctrl_held_; }
  bool win_held() const { return win_held_; }
  bool combo_active() const { return combo_active_; }

 private:
  std::set<std::uint32_t> ctrl_down_;
  std::set<std::uint32_t> win_down_;
  bool ctrl_held_ = false;
  bool win_held_ = false;
  bool shift_held_ = false;
  bool combo_active_ = false;
};

}  // namespace tv::dictation
