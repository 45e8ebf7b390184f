/*
 * Tests the controller with real threads but a hand-moved clock, so waits of many seconds are
 * exact and take little real time. The recorder plays the step handlers and also collects the log
 * lines and notices; a test makes one step hang, moves the clock, lets the step go and then
 * compares what was collected. Waits on conditions and short real sleeps give the other threads
 * time to catch up.
 */
#include "dictation/recording_controller.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/x_session.h"

namespace tv::dictation {
namespace {

using namespace std::chrono_literals;

// Collects log lines and notifications; steps can be made to hang until
// the test lets them go.
struct Recorder : StepHandlers {
  // Guards the lists and the hang flags, which the test, controller and watchdog threads share.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  std::vector<std::string> steps;
  std::vector<std::string> notices;
  bool hang_next = false;
  bool hanging = false;
  // Stays true once set, so a test that wants a second hang must set it back to false first.
  bool released = false;
  std::thread::id step_thread;

  void step(std::string what) {
    std::unique_lock lock(mu);
    // Recorded before any hang, so a hanging step already counts for wait_steps.
    steps.push_back(std::move(what));
    step_thread = std::this_thread::get_id();
    if (hang_next) {
      // Cleared at once so that only this step hangs, not the ones queued behind it.
      hang_next = false;
      hanging = true;
      cv.notify_all();
      // Waiting gives up the mutex, so the log callback and release() can take it while the step
      // hangs.
      cv.wait(lock, [this] { return released; });
      hanging = false;
    }
    cv.notify_all();
  }
  void handle_toggle_press(std::uint64_t p) override { step("toggle " + std::to_string(p)); }
  void handle_push_to_talk_start(std::uint64_t p) override { step("start " + std::to_string(p)); }
  void handle_push_to_talk_stop(std::uint64_t p) override { step("stop " + std::to_string(p)); }
  void handle_max_length_stop(std::uint64_t p, std::uint64_t n) override {
    step("max " + std::to_string(p) + " " + std::to_string(n));
  }
  void release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
  bool wait_hanging() {
    std::unique_lock lock(mu);
    // The 5 s are real time and only bound a failing test; the manual clock plays no part.
    return cv.wait_for(lock, 5s, [this] { return hanging; });
  }
  bool wait_steps(std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, [&] { return steps.size() >= n; });
  }
  std::vector<std::string> lines_with(const std::string& part) {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }
};

template <class F>
bool testing_wait(F f) {
  return testing::wait_until(f, 2s, 10ms);
}

struct Fixture {
  ManualClock clock;
  std::shared_ptr<DictationFlags> flags = std::make_shared<DictationFlags>();
  Recorder rec;
  bool call_mode = false;
  std::vector<std::string> events;
  // Declared last and so destroyed first: its destructor joins both threads while the clock, flags
  // and recorder they use still exist. A hanging step must be released before that, or the join
  // never returns.
  std::unique_ptr<RecordingController> controller;

  explicit Fixture(bool refuse_thread = false) {
    ControllerEnv env;
    env.clock = &clock;
    // Called from the test, controller and watchdog threads, hence the lock.
    env.log = [this](std::string_view l) {
      std::lock_guard lock(rec.mu);
      rec.lines.emplace_back(l);
    };
    env.notify = [this](std::string_view t, std::string_view b) {
      std::lock_guard lock(rec.mu);
      rec.notices.push_back(std::string(t) + " | " + std::string(b));
    };
    env.mic_denied = [] { return false; };
    env.describe_modes = [this] {
      return std::pair<bool, std::string>(
          call_mode, call_mode ? "app=ai_paste agent=interview" : "app=stt agent=general");
    };
    // Needs no lock, since route_press emits on the calling thread, which here is the test's own.
    env.emit_all = [this](const port::EventMessage& m) {
      const std::string& e = m.event();
      const std::string& p = m.payload_json();
      events.push_back(e + " " + p);
    };
    env.refuse_controller_thread = refuse_thread;
    controller = std::make_unique<RecordingController>(flags, env, rec);
  }
  // Moves the manual clock in whole seconds, giving the watchdog time to look.
  void advance_seconds(int n) {
    // One jump of 6 s would let the watchdog look for the first time at 6 s and log "for 6s";
    // single steps let it catch the step at 5 s.
    for (int i = 0; i < n; ++i) {
      clock.advance(1s);
      std::this_thread::sleep_for(40ms);
    }
  }
};

TEST(RecordingController, NumbersLogsAndRunsPressesInOrderOnItsThread) {
  Fixture f;
  EXPECT_FALSE(f.controller->controller_running());
  f.controller->route_press(PressKind::start(), PressSource::FnKey);
  // Needs no waiting, because the thread is spawned inside the first route_press.
  EXPECT_TRUE(f.controller->controller_running());
  f.controller->route_press(PressKind::max_length_stop(1), PressSource::MaxLength);
  ASSERT_TRUE(f.rec.wait_steps(2));
  // In "max 2 1" the 2 is the press number and the 1 the recording to stop.
  EXPECT_EQ(f.rec.steps, (std::vector<std::string>{"start 1", "max 2 1"}));
  EXPECT_NE(f.rec.step_thread, std::this_thread::get_id());
  auto first = f.rec.lines_with("[press #1]");
  // The clock stands still, so no "dropped" or "finished after" line can join the two that
  // route_press writes.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0],
            "[press #1] PushToTalkStart from FnKey (recording=false, transcribing=false, "
            "mic=granted accessibility=granted)");
  EXPECT_EQ(first[1], "[press #1] modes: app=stt agent=general");
  // The first 37 characters end inside "MaxLength", which is enough to check number, kind and
  // source.
  EXPECT_EQ(f.rec.lines_with("[press #2]")[0].substr(0, 37),
            "[press #2] MaxLengthStop(1) from MaxL");
}

TEST(RecordingController, AStepHungFor6sIsReportedOnceWithTheNotice) {
  Fixture f;
  f.rec.hang_next = true;
  f.controller->route_press(PressKind::toggle(), PressSource::Hotkey);
  ASSERT_TRUE(f.rec.wait_hanging());
  // The step began at clock time 0, so after this it has run for 4000 ms, under the limit of 5000.
  f.advance_seconds(4);
  EXPECT_TRUE(f.rec.lines_with("stuck").empty());
  // The report falls due at the fifth second; at the sixth the press is already the last one
  // reported.
  f.advance_seconds(2);
  ASSERT_TRUE(testing_wait([&] { return !f.rec.lines_with("stuck").empty(); }));
  f.advance_seconds(24);  // still hanging at 30 s: nothing more
  auto stuck = f.rec.lines_with("stuck");
  ASSERT_EQ(stuck.size(), 1u);
  EXPECT_EQ(stuck[0],
            "[controller] stuck on press #1 for 5s (recording=false, transcribing=false)");
  {
    std::lock_guard lock(f.rec.mu);
    ASSERT_EQ(f.rec.notices.size(), 1u);
    EXPECT_EQ(f.rec.notices[0],
              "Talvoruna isn't responding | Your recording is saved. If dictation doesn't come "
              "back in a moment, quit and reopen Talvoruna.");
  }
  f.rec.release();
  ASSERT_TRUE(testing_wait([&] { return !f.rec.lines_with("finished after").empty(); }));
  // 4 + 2 + 24 seconds on the manual clock.
  EXPECT_EQ(f.rec.lines_with("finished after")[0], "[press #1] finished after 30s");
}

TEST(RecordingController, PressesThatWaitedBehindAStuckStepAreDroppedOrKept) {
  Fixture f;
  f.rec.hang_next = true;
  f.controller->route_press(PressKind::toggle(), PressSource::FloatIcon);  // #1 hangs
  ASSERT_TRUE(f.rec.wait_hanging());
  f.controller->route_press(PressKind::start(), PressSource::FnKey);   // #2 waits 2.5 s
  f.controller->route_press(PressKind::toggle(), PressSource::FnKey);  // #3 waits 2.5 s
  // Presses 2 and 3 were queued at 0 ms and press 4 at 500 ms. The release comes at 2500 ms, so
  // they have waited 2500, 2500 and 2000 ms.
  f.clock.advance(500ms);
  f.controller->route_press(PressKind::start(), PressSource::FnKey);  // #4 waits exactly 2 s
  f.clock.advance(2s);
  f.rec.release();
  // The hung toggle is the first step and press 4 the second; the two between them are dropped
  // without reaching a handler.
  ASSERT_TRUE(f.rec.wait_steps(2));
  // Real time in which a step that should not run would show up.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(f.rec.steps, (std::vector<std::string>{"toggle 1", "start 4"}));
  EXPECT_EQ(f.rec.lines_with("dropped"),
            (std::vector<std::string>{"[press #2] dropped: waited 2500ms behind a stuck step",
                                      "[press #3] dropped: waited 2500ms behind a stuck step"}));
  EXPECT_TRUE(f.rec.lines_with("finished after").empty());  // the step took 2.5 s

  // While a recording runs, a late stop still runs; a late start does not.
  f.flags->recording_active = true;
  // Still true from the first release; without this, press 5 would pass straight through.
  f.rec.released = false;
  f.rec.hang_next = true;
  f.controller->route_press(PressKind::toggle(), PressSource::FnKey);  // #5 hangs
  ASSERT_TRUE(f.rec.wait_hanging());
  f.controller->route_press(PressKind::stop(), PressSource::FnKey);   // #6
  f.controller->route_press(PressKind::start(), PressSource::FnKey);  // #7
  // Both queued presses are now 3 s old, past the 2 s limit, so only the recording flag decides
  // between them.
  f.clock.advance(3s);
  f.rec.release();
  // The four are toggle 1, start 4, toggle 5 and stop 6.
  ASSERT_TRUE(f.rec.wait_steps(4));
  // Press 7 is handled after stop 6, so its "dropped" line may come slightly later.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(f.rec.steps.back(), "stop 6");
  EXPECT_EQ(f.rec.lines_with("[press #7] dropped").size(), 1u);
}

TEST(RecordingController, CallModeTurnsPressesIntoListeningRequests) {
  Fixture f;
  f.call_mode = true;
  f.controller->route_press(PressKind::start(), PressSource::FnKey);
  EXPECT_TRUE(f.flags->interview_toggle_pending.load());
  EXPECT_EQ(f.events, (std::vector<std::string>{"interview-toggle-requested null"}));
  EXPECT_EQ(f.rec.lines_with("interview mode")[0],
            "[press #1] interview mode: start/stop listening");
  // Letting go of the key takes number 2 but asks for nothing, so the event count stays at 1.
  f.controller->route_press(PressKind::stop(), PressSource::FnKey);
  EXPECT_EQ(f.events.size(), 1u);
  // Listening requests return before the code that starts the threads.
  EXPECT_FALSE(f.controller->controller_running());  // no controller for these
  // While recording, presses still reach the controller so it can stop.
  f.flags->recording_active = true;
  f.controller->route_press(PressKind::stop(), PressSource::FnKey);
  ASSERT_TRUE(f.rec.wait_steps(1));
  // Number 3, because the two presses turned away from the controller were counted as well.
  EXPECT_EQ(f.rec.steps[0], "stop 3");
}

TEST(RecordingController, WithoutItsThreadStepsRunOnTheCallersThread) {
  Fixture f(/*refuse_thread=*/true);
  f.controller->route_press(PressKind::toggle(), PressSource::Hotkey);
  // No wait is needed: inline, route_press returns only after the step has run.
  ASSERT_EQ(f.rec.steps.size(), 1u);
  EXPECT_EQ(f.rec.step_thread, std::this_thread::get_id());
  EXPECT_EQ(f.rec.lines_with("[controller] could not start").size(), 1u);
  // The failed start is not repeated; this press goes straight to the inline path.
  f.controller->route_press(PressKind::toggle(), PressSource::Hotkey);
  EXPECT_EQ(f.rec.steps.size(), 2u);
}

}  // namespace
}  // namespace tv::dictation
