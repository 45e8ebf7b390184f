/*
 * Plays a link's request through each answer of the live-call check and compares the events, the
 * waits and the stored call type. The runner calls the task directly and the wait only records its
 * length, so everything has happened when start_call_from_link returns.
 */
#include "shell/call_links.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/settings_store.h"
#include "shell/startup_fakes_for_test.h"

namespace tv::app {
namespace {

using ::testing::ElementsAre;

// What a link that asks the bar to take a call leaves behind.
TEST(CallLinks, ALinkRejoinsOrPreparesTheRememberedCallType) {
  struct Case {
    std::string name;
    LiveCallCheck answer;
    // What the scripted calls report as running after the check, which matters for the answers
    // that ask again.
    bool running_after;  // a call runs once the check is done
    std::string agent_mode, last_call_mode;
    std::string agent_after;
    std::vector<std::string> events;
    std::vector<long> waits;
  };
  // "Remembered meeting" stores "meeting" over "general" and announces it before the focus event.
  // "Already meeting" announces the same without a change, and "no call type" sends only the focus
  // event.
  const std::vector<Case> cases = {
      {"running here",
       LiveCallCheck::CallRunning,
       true,
       "general",
       "meeting",
       "general",
       {"island-focus-ask true"},
       {}},
      {"remembered meeting",
       LiveCallCheck::NoCall,
       false,
       "general",
       "meeting",
       "meeting",
       {"agent-mode-changed \"meeting\"", "island-focus-ask false"},
       {}},
      {"already meeting",
       LiveCallCheck::NoCall,
       false,
       "meeting",
       "",
       "meeting",
       {"agent-mode-changed \"meeting\"", "island-focus-ask false"},
       {}},
      {"no call type",
       LiveCallCheck::NoCall,
       false,
       "general",
       "",
       "general",
       {"island-focus-ask false"},
       {}},
      {"another start wins",
       LiveCallCheck::AlreadyStarting,
       true,
       "general",
       "",
       "general",
       {"island-focus-ask true"},
       {3000}},
      {"other failure",
       LiveCallCheck::Failed,
       false,
       "general",
       "",
       "general",
       {"island-focus-ask false"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New folders and events for each case, so settings and events don't carry over.
    testing::ShellFolders folders;
    testing::RecordedEvents events;
    ASSERT_TRUE(folders.settings
                    ->update([&](Settings& s) {
                      s.agent_mode = c.agent_mode;
                      s.last_call_mode = c.last_call_mode;
                    })
                    .ok());
    auto calls = std::make_shared<testing::ScriptedLiveCalls>();
    calls->answer = c.answer;
    calls->running_after_check = c.running_after;
    std::vector<long> waits;
    CallLinks links({calls, events.emitter(), [](std::function<void()> fn) { fn(); },
                     [&](std::chrono::milliseconds d) {
                       waits.push_back(d.count());
                       return true;
                     },
                     [] { return true; }, nullptr, folders.settings});
    links.start_call_from_link(std::string("abc-1"));
    ASSERT_EQ(calls->checks.size(), 1u);
    EXPECT_EQ(calls->checks[0].session, "abc-1");
    // A link names its call, so another client's call must not be offered instead.
    EXPECT_FALSE(calls->checks[0].offer_foreign);
    EXPECT_EQ(events.all(), c.events);
    // Only the case with another start under way waits, once, for 3000 ms; the others must not
    // wait at all.
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(folders.settings->load().agent_mode, c.agent_after);
  }
}

}  // namespace
}  // namespace tv::app
