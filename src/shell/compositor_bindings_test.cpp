/*
 * Checks how a key link, or a desktop portal's event, turns into dictation presses, answer
 * requests and shortcut callbacks. BindingRig puts the bindings' key hook over a fake inner one
 * and feeds what it hears into a real DictationKeyMachine, so the tests compare the machine's
 * answers and not raw events. Links enter through take(), portal events through
 * take_portal_event(), and a shortcut has to be registered through shortcuts() before a link can
 * fire it.
 */
#include "shell/compositor_bindings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictation/key_machine.h"
#include "port/testing/fake_key_hook.h"

namespace tv::app {
namespace {

// The whole argument list decides: the same link with a second argument "x" gives nothing.
// Capitals pass in the scheme but not in the action, and a trailing slash or an empty action is
// refused.
TEST(CompositorBindings, OnlyAStartWithOneKeyLinkIsABinding) {
  const struct {
    std::vector<std::string> args;
    std::optional<BindingAction> want;
  } cases[] = {
      {{"talvoruna://key/dictation-down"}, BindingAction::DictationDown},
      {{"TALVORUNA://key/dictation-up"}, BindingAction::DictationUp},
      {{"talvoruna://key/answer-short"}, BindingAction::AnswerShort},
      {{"talvoruna://key/answer-deep"}, BindingAction::AnswerDeep},
      {{"talvoruna://key/mode-switch"}, BindingAction::ModeSwitch},
      {{"talvoruna://key/dashboard"}, BindingAction::Dashboard},
      {{"talvoruna://key/shortcut"}, BindingAction::Shortcut},
      // Everything else goes the usual way (a dashboard, a deep link).
      {{}, std::nullopt},
      {{"talvoruna://key/dictation-down", "x"}, std::nullopt},
      {{"talvoruna://key/Dictation-Down"}, std::nullopt},
      {{"talvoruna://key/dictation-down/"}, std::nullopt},
      {{"talvoruna://key/"}, std::nullopt},
      {{"talvoruna://open?page=home"}, std::nullopt},
      {{"other://key/dictation-down"}, std::nullopt},
      {{"--key=dictation-down"}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(binding_action_of(c.args), c.want) << (c.args.empty() ? "(none)" : c.args[0]);
}

// A key hook over a fake X11 one, its events fed into the dictation key
// machine as the listener does; what the machine answered.
struct BindingRig {
  // The fake hook is moved into the bindings' hook, so the rig keeps this shared state to make the
  // fake fail or to send keys later.
  std::shared_ptr<port::testing::FakeKeyHook::Shared> inner =
      std::make_shared<port::testing::FakeKeyHook::Shared>();
  // The first lambda reads `desktop` when it is called, so a test can set the pointer after the
  // rig is built.
  CompositorBindings bindings{[this]() -> port::GlobalShortcuts* { return desktop; },
                              std::make_shared<InlineRunner>(), [](std::string_view) {}};
  port::GlobalShortcuts* desktop = nullptr;
  dictation::DictationKeyMachine machine;
  std::vector<std::string> presses;
  std::vector<std::string> answers;
  // Declared last and so destroyed first, while the machine and the lists its callback writes to
  // still exist.
  std::unique_ptr<port::KeyHook> hook;

  explicit BindingRig(bool inner_fails = false) {
    inner->fail_start = inner_fails;
    // `true` makes the inner hook optional: with `inner_fails` set, start() must still succeed and
    // the bindings must still be heard.
    hook = bindings.key_hook(std::make_unique<port::testing::FakeKeyHook>(inner), true);
    EXPECT_TRUE(hook->start([this](const port::RawKeyEvent& e) {
      auto out = machine.on_key(e, true);
      if (out.press) presses.push_back(dictation::press_kind_name(*out.press));
      if (out.answer) answers.push_back(*out.answer);
    }));
  }
  bool link(const std::string& l) { return bindings.take(LaunchInfo{{l}, "/"}); }
};

TEST(CompositorBindings, AHeldBindingIsOnePushToTalkPressAsTheHeldKeysAre) {
  // Runs with a working inner hook and with one that fails to start. take() tells whether the link
  // was a key link, not whether it changed anything: down, down, up, up are all taken, yet the
  // machine gives one start and one stop.
  for (bool inner_fails : {false, true}) {
    BindingRig rig(inner_fails);
    EXPECT_TRUE(rig.link("talvoruna://key/dictation-down"));
    // A repeated down while held (a binding without --no-repeat) is no
    // second press.
    EXPECT_TRUE(rig.link("talvoruna://key/dictation-down"));
    EXPECT_TRUE(rig.link("talvoruna://key/dictation-up"));
    EXPECT_TRUE(rig.link("talvoruna://key/dictation-up"));
    EXPECT_EQ(rig.presses, (std::vector<std::string>{"PushToTalkStart", "PushToTalkStop"}));
    EXPECT_FALSE(rig.link("talvoruna://open?page=home"));
  }
}

TEST(CompositorBindings, AnotherKeySeenOnXWaylandWhileHeldStopsAsOnX11) {
  BindingRig rig;
  rig.link("talvoruna://key/dictation-down");
  // A key from the inner hook reaches the same machine as the binding's events, so it falls inside
  // the hold that the link began. The release after it must not add a second stop.
  port::testing::send_key(*rig.inner, port::HookKey::Other, 38, true);
  rig.link("talvoruna://key/dictation-up");
  EXPECT_EQ(rig.presses, (std::vector<std::string>{"PushToTalkStart", "PushToTalkStop"}));
}

TEST(CompositorBindings, TheAnswerBindingsAskAsWinEnterDoes) {
  BindingRig rig;
  rig.link("talvoruna://key/answer-short");
  rig.link("talvoruna://key/answer-deep");
  EXPECT_EQ(rig.answers, (std::vector<std::string>{"short", "deep"}));
  EXPECT_TRUE(rig.presses.empty());
}

class RecordingShortcuts final : public port::GlobalShortcuts {
 public:
  // Notes the accelerator before it refuses, so a test can tell that the call came through even
  // when it failed. The callback is dropped, so nothing but a binding can fire it.
  Status register_shortcut(const std::string& accelerator, std::function<void()>) override {
    registered.push_back(accelerator);
    if (refuse) return err("the shortcut " + accelerator + " is taken");
    return {};
  }
  void unregister_shortcuts() override { registered.clear(); }
  std::vector<std::string> registered;
  bool refuse = false;
};

TEST(CompositorBindings, ShortcutBindingsFireWhatTheProgramRegistered) {
  for (bool refuse : {false, true}) {
    BindingRig rig;
    RecordingShortcuts desktop;
    desktop.refuse = refuse;
    rig.desktop = &desktop;
    std::vector<std::string> fired;
    // The links below come in another order than these registrations, so callbacks matched by
    // their place would give a wrong list: the dashboard link has to fire "Ctrl+Alt+D", registered
    // second.
    for (const char* accel : {"Super+slash", "Ctrl+Alt+D", "Ctrl+Shift+Space"}) {
      const Status st = rig.bindings.shortcuts().register_shortcut(
          accel, [&fired, accel] { fired.push_back(accel); });
      // The desktop's answer is passed on; the binding works either way.
      EXPECT_EQ(static_cast<bool>(st), !refuse);
    }
    EXPECT_EQ(desktop.registered.size(), 3u);
    rig.link("talvoruna://key/dashboard");
    rig.link("talvoruna://key/mode-switch");
    rig.link("talvoruna://key/shortcut");
    EXPECT_EQ(fired, (std::vector<std::string>{"Ctrl+Alt+D", "Super+slash", "Ctrl+Shift+Space"}));
    // Unregistering takes the bindings' callbacks away as well: the next link must leave the count
    // at three.
    rig.bindings.shortcuts().unregister_shortcuts();
    rig.link("talvoruna://key/dashboard");
    EXPECT_EQ(fired.size(), 3u);
  }
}

}  // namespace
}  // namespace tv::app

namespace tv::app {
namespace {

TEST(CompositorBindings, APortalShortcutActsAsItsBindingDoes) {
  BindingRig rig;
  RecordingShortcuts desktop;
  rig.desktop = &desktop;
  std::vector<std::string> fired;
  (void)rig.bindings.shortcuts().register_shortcut("Ctrl+Alt+D",
                                                   [&fired] { fired.push_back("dashboard"); });
  // `taken` tells whether the id was accepted, so the release of "answer-short" is true although
  // it asks nothing: the press and release together give one answer, and those of "dashboard" one
  // call.
  const struct {
    const char* id;
    bool pressed;
    bool taken;
  } events[] = {
      {"dictation", true, true},
      {"dictation", false, true},
      {"answer-short", true, true},
      {"answer-short", false, true},
      {"dashboard", true, true},
      {"dashboard", false, true},
      // Held-key halves are only "dictation"'s; unknown ids do nothing.
      {"dictation-down", true, false},
      {"unknown", true, false},
  };
  for (const auto& e : events)
    EXPECT_EQ(rig.bindings.take_portal_event(e.id, e.pressed), e.taken) << e.id;
  EXPECT_EQ(rig.presses, (std::vector<std::string>{"PushToTalkStart", "PushToTalkStop"}));
  EXPECT_EQ(rig.answers, (std::vector<std::string>{"short"}));
  EXPECT_EQ(fired, (std::vector<std::string>{"dashboard"}));
}

// The pages name the held key only once a route outside X11 has shown it
// hears it: a binding that pressed it, or the portal binding "dictation".
TEST(CompositorBindings, TheHeldKeyCountsAsHeardOnlyOnceARouteHasShownIt) {
  const struct {
    const char* name;
    std::function<void(BindingRig&)> step;
    bool seen;
  } cases[] = {
      {"nothing yet", [](BindingRig&) {}, false},
      {"another binding", [](BindingRig& r) { r.link("talvoruna://key/dashboard"); }, false},
      {"the portal bound another shortcut",
       [](BindingRig& r) { r.bindings.note_portal_bound("dashboard"); }, false},
      {"a held binding", [](BindingRig& r) { r.link("talvoruna://key/dictation-down"); }, true},
      {"the portal bound the key", [](BindingRig& r) { r.bindings.note_portal_bound("dictation"); },
       true},
      {"the portal pressed the key",
       [](BindingRig& r) { r.bindings.take_portal_event("dictation", true); }, true},
  };
  // A rig of its own for each case keeps a route seen in one from counting in the next.
  for (const auto& c : cases) {
    BindingRig rig;
    c.step(rig);
    EXPECT_EQ(rig.bindings.hold_route_seen(), c.seen) << c.name;
  }
}

}  // namespace
}  // namespace tv::app
