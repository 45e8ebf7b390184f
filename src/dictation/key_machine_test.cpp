/*
 * Feeds key sequences to the state machine one event at a time and compares each answer, as a
 * short word, with the one the table expects. The steps of a case share one machine, so a step's
 * answer depends on the keys that went down or up before it.
 */
#include "dictation/key_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tv::dictation {
namespace {

using port::HookKey;
using port::RawKeyEvent;

// Keycodes as a US layout under Xvfb gives them.
constexpr std::uint32_t kCtrlL = 37, kCtrlR = 105, kWinL = 133, kWinR = 134, kShift = 50,
                        kEnter = 36, kA = 38;

struct Step {
  HookKey key;
  std::uint32_t code;
  bool down;
  std::string expect;  // "", "start", "stop", "stop+log", "short", "deep"
  bool injected = false;
};

// Reduces an output to one word. Checking the answer first hides nothing: on_key returns as soon
// as it sets an answer, so no press comes with it.
std::string describe(const KeyMachineOutput& o) {
  if (o.answer) return *o.answer;
  if (!o.press) return "";
  if (o.press->tag == PressKindTag::PushToTalkStart) return "start";
  return o.other_key_stop ? "stop+log" : "stop";
}

struct Case {
  std::string name;
  bool answer_keys;
  std::vector<Step> steps;
};

TEST(DictationKeyMachine, TurnsKeysIntoPressesAndAnswers) {
  // Take the last case. Left Ctrl up counts as Ctrl released although the right one is down, so
  // the press stops. When Win then goes up, Ctrl is read anew from the keys still down and counts
  // as held again, so the next Win down alone gives start. In the case before it, had the injected
  // Ctrl counted, start would have come two steps sooner.
  const std::vector<Case> cases = {
      {"ctrl then win starts once, win up stops, ctrl up is nothing",
       false,
       {{HookKey::Ctrl, kCtrlL, true, ""},
        {HookKey::Win, kWinL, true, "start"},
        {HookKey::Win, kWinL, true, ""},  // key repeat
        {HookKey::Ctrl, kCtrlL, true, ""},
        {HookKey::Win, kWinL, false, "stop"},
        {HookKey::Ctrl, kCtrlL, false, ""}}},
      {"win then ctrl, ctrl up stops, ctrl down again starts anew",
       false,
       {{HookKey::Win, kWinR, true, ""},
        {HookKey::Ctrl, kCtrlR, true, "start"},
        {HookKey::Ctrl, kCtrlR, false, "stop"},
        {HookKey::Ctrl, kCtrlR, true, "start"},
        {HookKey::Win, kWinR, false, "stop"}}},
      {"another key while held stops with the log line; releases are nothing",
       false,
       {{HookKey::Ctrl, kCtrlL, true, ""},
        {HookKey::Win, kWinL, true, "start"},
        {HookKey::Other, kA, true, "stop+log"},
        {HookKey::Other, kA, false, ""},
        {HookKey::Ctrl, kCtrlL, false, ""},
        {HookKey::Win, kWinL, false, ""}}},
      {"shift while held is nothing",
       false,
       {{HookKey::Ctrl, kCtrlL, true, ""},
        {HookKey::Win, kWinL, true, "start"},
        {HookKey::Shift, kShift, true, ""},
        {HookKey::Shift, kShift, false, ""},
        {HookKey::Win, kWinL, false, "stop"}}},
      {"shift alone is nothing",
       false,
       {{HookKey::Shift, kShift, true, ""}, {HookKey::Shift, kShift, false, ""}}},
      {"answer keys on: win+enter is short, with shift deep, the up is nothing",
       true,
       {{HookKey::Win, kWinL, true, ""},
        {HookKey::Enter, kEnter, true, "short"},
        {HookKey::Enter, kEnter, false, ""},
        {HookKey::Shift, kShift, true, ""},
        {HookKey::Enter, kEnter, true, "deep"},
        {HookKey::Enter, kEnter, false, ""}}},
      {"answer keys off: win+enter is any key",
       false,
       {{HookKey::Win, kWinL, true, ""},
        {HookKey::Enter, kEnter, true, ""},
        {HookKey::Enter, kEnter, false, ""}}},
      {"answer keys on but ctrl held too: enter stops the dictation",
       true,
       {{HookKey::Ctrl, kCtrlL, true, ""},
        {HookKey::Win, kWinL, true, "start"},
        {HookKey::Enter, kEnter, true, "stop+log"}}},
      {"keys the program sent itself change nothing",
       false,
       {{HookKey::Win, kWinL, true, ""},
        {HookKey::Ctrl, kCtrlL, true, "", true},
        {HookKey::Ctrl, kCtrlL, false, "", true},
        {HookKey::Ctrl, kCtrlL, true, "start"}}},
      {"left ctrl up while right ctrl stays down still stops (as the hook sees it)",
       false,
       {{HookKey::Ctrl, kCtrlL, true, ""},
        {HookKey::Ctrl, kCtrlR, true, ""},
        {HookKey::Win, kWinL, true, "start"},
        {HookKey::Ctrl, kCtrlL, false, "stop"},
        {HookKey::Win, kWinL, false, ""},
        {HookKey::Win, kWinL, true, "start"}}},
  };
  for (const auto& c : cases) {
    // A fresh machine for each case, as some cases end with a key still down and that would leak
    // into the next.
    DictationKeyMachine m;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      auto out = m.on_key(RawKeyEvent{s.key, s.code, s.down, s.injected}, c.answer_keys);
      // A wrong step does not end the case, so later mismatches may only follow from the first
      // one.
      EXPECT_EQ(describe(out), s.expect) << c.name << ", step " << i;
    }
  }
}

}  // namespace
}  // namespace tv::dictation
