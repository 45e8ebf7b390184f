/*
 * Exercises the held dictation slot from hold to idle against a rig of fakes, while the pending
 * recordings are real files in a temp directory. A manual clock decides when a retry pause ends,
 * but the retry tasks run on real threads, so tests sleep briefly before moving the clock and poll
 * for results afterwards. A press brings on a try without moving the clock. Outcomes are judged by
 * log lines, events, the state JSON and what is left on disk.
 */
#include "dictation/held_dictation.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "bridge/command_dispatch.h"
#include "runtime/strict_json.h"
#include "runtime/task_pool.h"
#include "support/dictation_env.h"
#include "support/event_journal.h"
#include "support/page_call.h"
#include "support/temp_dir.h"
#include "support/test_main_loop.h"
#include "support/x_session.h"

namespace tv::dictation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = TranscribeError::Kind;

// One slot with its environment faked. The lambdas handed to the slot capture this, so the rig
// must stay in place and outlive the retry tasks.
struct HeldRig {
  testing::TempDir dir;
  ManualClock clock;
  std::mutex mu;
  testing::EventJournal journal;
  std::vector<std::string> clipboard;
  int pastes = 0;
  int holdback_clears = 0;
  int welcome = 0;
  std::atomic<int> tries{0};
  // The outcome of the following tries, which tests swap. The default is a failure the slot
  // reports as Offline, so an untouched rig keeps its recording waiting.
  std::function<TranscribeOutcome()> next = [] {
    TranscribeError e;
    e.kind = Kind::SendFailed;
    e.text = "offline";
    return TranscribeOutcome{std::nullopt, e};
  };
  std::shared_ptr<HeldDictationSlot> held;

  struct Shell : DictationShell {
    HeldRig* rig;
    void show_welcome_window() override { ++rig->welcome; }
    void open_dashboard() override {}
    void show_island() override {}
    void switch_mode_by_shortcut() override {}
  };

  explicit HeldRig(bool signed_in = true) {
    DictationEnv env = testing::dictation_env(clock, dir.path(), journal);
    // Signed out is a successful load holding no token, not a failed load.
    env.load_auth_token = [signed_in]() -> Result<std::optional<SecretText>> {
      if (!signed_in) return std::optional<SecretText>();
      return std::optional<SecretText>(SecretText("tok"));
    };
    env.transcribe = [this](std::string_view, std::string_view, std::string_view,
                            const std::string&, const std::vector<std::string>&, bool,
                            const std::optional<std::string>&) {
      auto out = next();
      // Counted after next has returned but before the slot has seen the outcome, so a new count
      // alone does not mean that the failure is logged or the state changed.
      ++tries;
      return out;
    };
    env.record_transcription = [](DictationText) -> Status { return {}; };
    env.set_clipboard_text = [this](const std::string& t) -> Status {
      std::lock_guard lock(mu);
      clipboard.push_back(t);
      return {};
    };
    env.send_paste_keys = [this]() -> Status {
      ++pastes;
      return {};
    };
    // Posted work runs at once on the posting thread, so the rig needs no main loop.
    env.post_to_main = [](std::function<void()> fn) { fn(); };
    auto shell = std::make_shared<Shell>();
    shell->rig = this;
    env.shell = shell;
    HeldEnv he;
    he.clear_refusal_holdback = [this] { ++holdback_clears; };
    held = std::make_shared<HeldDictationSlot>(env, he);
  }
  // Ends the retry tasks while the members their lambdas use still exist; without this a task
  // could call into a half-destroyed rig.
  ~HeldRig() { held->stop(); }

  // Puts a small real file in pending, as the tests check whether it is kept, moved or deleted.
  // Every record carries number 1, seen as rec #1 in the log, so two held recordings differ only
  // by file name.
  HeldRecording record(const std::string& name = "1700_en.ogg") {
    fs::create_directories(dir / "pending");
    testing::write_text(dir / "pending" / name, "OggS");
    return HeldRecording{dir / "pending" / name, "en", 1, 2.0};
  }
  bool logged(std::string_view s) { return journal.count_lines(s) != 0; }
  bool saw(const std::string& event, const std::string& payload) {
    return journal.saw(event, payload);
  }
  template <class F>
  bool eventually(F f) {
    return testing::wait_until(f, 3s, 10ms);
  }
  std::string state() { return json::dump_compact(to_json(held->serialize_held_state())); }
};

TEST(HeldDictation, OfflineRetriesAtThePartTimes) {
  HeldRig rig;
  rig.held->hold_recording(rig.record(), GateReason::Offline);
  EXPECT_TRUE(rig.logged("[held] rec #1 held (Offline): 1700_en.ogg"));
  EXPECT_EQ(rig.state(), R"({"phase":"waiting","why":"offline"})");
  const int pauses[] = {3, 5, 10, 20, 30, 30};
  // Example for i = 1: the pause is 5 s, so the clock goes 4999 ms and the count must still be 1;
  // the last millisecond makes it 2. The final two rounds both wait 30 s, which shows the pause
  // has stopped growing.
  for (int i = 0; i < 6; ++i) {
    // Time for the task to take up its wait after the previous try.
    std::this_thread::sleep_for(100ms);
    rig.clock.advance(std::chrono::seconds(pauses[i]) - 1ms);
    // Gives a try that came too early real time to show up; checked at once, the count could pass
    // before the task had run.
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(rig.tries.load(), i) << "too early before try " << i + 1;
    rig.clock.advance(1ms);
    ASSERT_TRUE(rig.eventually([&] { return rig.tries.load() == i + 1; })) << i;
    const std::string line = "[held] rec #1 try " + std::to_string(i + 1) + " failed (Offline)";
    ASSERT_TRUE(rig.eventually([&] { return rig.logged(line); })) << line;
  }
  EXPECT_EQ(rig.state(), R"({"phase":"waiting","why":"offline"})");
  EXPECT_TRUE(fs::exists(rig.dir / "pending" / "1700_en.ogg"));
}

TEST(HeldDictation, PressWhileHeldCopiesAndDoesNotPaste) {
  HeldRig rig;
  rig.held->hold_recording(rig.record(), GateReason::Offline);
  // Swapped after the hold: the clock has not moved, so the retry task is still in its first pause
  // and has not called next.
  rig.next = [] { return TranscribeOutcome{TranscriptionData{"held words", std::nullopt}, {}}; };
  EXPECT_TRUE(rig.held->handle_press_for_held(5));
  EXPECT_TRUE(rig.logged("[press #5] for the held dictation (waiting)"));
  EXPECT_TRUE(rig.logged("[held] waiting → sending"));
  EXPECT_TRUE(rig.saw("transcribing-started", "null"));
  // The last thing waited for. The checks below read once, so they need the copy, the return to
  // idle and the file's removal done by the time the event is seen.
  ASSERT_TRUE(rig.eventually([&] { return rig.saw("held-copied", "null"); }));
  EXPECT_EQ(rig.clipboard, (std::vector<std::string>{"held words"}));
  EXPECT_EQ(rig.pastes, 0);
  EXPECT_TRUE(rig.logged("[held] sending → idle"));
  EXPECT_EQ(rig.state(), R"({"phase":"none","why":null})");
  EXPECT_FALSE(fs::exists(rig.dir / "pending" / "1700_en.ogg"));
  EXPECT_FALSE(rig.held->handle_press_for_held(6));  // nothing held: a new recording
}

TEST(HeldDictation, BackgroundSuccessWaitsForThePress) {
  HeldRig rig;
  rig.next = [] { return TranscribeOutcome{TranscriptionData{"later words", std::nullopt}, {}}; };
  rig.held->hold_recording(rig.record(), GateReason::Server);
  // Lets the task begin its 3 s pause first. If the clock moved before that, the pause would be
  // counted from the later time and the try would not come.
  std::this_thread::sleep_for(100ms);
  rig.clock.advance(3s);
  ASSERT_TRUE(rig.eventually([&] { return rig.state() == R"({"phase":"ready","why":null})"; }));
  EXPECT_TRUE(rig.clipboard.empty());
  EXPECT_FALSE(rig.saw("held-copied", "null"));
  EXPECT_TRUE(rig.held->handle_press_for_held(2));
  EXPECT_TRUE(rig.logged("[held] ready → idle"));
  EXPECT_EQ(rig.clipboard, (std::vector<std::string>{"later words"}));
  EXPECT_EQ(rig.pastes, 0);
}

TEST(HeldDictation, NotRetryableAndMissingFile) {
  {
    HeldRig rig;
    // Another try cannot mend a 413: the slot lets go of the recording and moves the file to
    // pending/failed, where an offline failure would keep it waiting.
    rig.next = [] {
      TranscribeError e;
      e.kind = Kind::Rejected;
      e.status = 413;
      e.detail = "big";
      return TranscribeOutcome{std::nullopt, e};
    };
    rig.held->hold_recording(rig.record(), GateReason::Offline);
    rig.held->handle_press_for_held(1);
    ASSERT_TRUE(rig.eventually([&] {
      return rig.saw("transcription-error",
                     "\"This recording is too long to transcribe in one piece. It's saved — "
                     "nothing was lost.\"");
    }));
    EXPECT_TRUE(fs::exists(rig.dir / "pending" / "failed" / "1700_en.ogg"));
    EXPECT_TRUE(
        rig.logged("[held] rec #1 not retryable (Transcription failed (413): big); kept: true"));
    EXPECT_EQ(rig.state(), R"({"phase":"none","why":null})");
  }
  {
    HeldRig rig;
    auto rec = rig.record();
    // The file goes before the hold, so the try must notice the gap before it sends anything;
    // hence the zero tries below.
    fs::remove(rec.path);
    rig.held->hold_recording(rec, GateReason::Offline);
    rig.held->handle_press_for_held(1);
    ASSERT_TRUE(rig.eventually([&] {
      return rig.saw("transcription-error",
                     "\"That recording was already sent — it's in your History.\"");
    }));
    EXPECT_EQ(rig.tries.load(), 0);
  }
}

TEST(HeldDictation, LaterSignInAndReplacement) {
  HeldRig rig(false);
  rig.held->hold_recording(rig.record("1_en.ogg"), GateReason::SignIn);
  // The doubled slash must still match, so a comparison of raw path text would not do.
  EXPECT_TRUE(rig.held->is_held_path(fs::path((rig.dir / "pending").string() + "//1_en.ogg")));
  rig.held->hold_recording(rig.record("2_en.ogg"), GateReason::Upgrade);
  EXPECT_TRUE(rig.logged("[held] replacing a held recording; 1_en.ogg goes to the queue"));
  EXPECT_FALSE(rig.held->is_held_path(rig.dir / "pending" / "1_en.ogg"));
  EXPECT_EQ(rig.state(), R"({"phase":"waiting","why":"upgrade"})");
  rig.held->apply_held_action(HeldLater{});
  EXPECT_TRUE(rig.logged("[held] later: 2_en.ogg goes to the queue"));
  EXPECT_EQ(rig.holdback_clears, 1);
  EXPECT_EQ(rig.state(), R"({"phase":"none","why":null})");
  EXPECT_TRUE(fs::exists(rig.dir / "pending" / "2_en.ogg"));

  // Signed out: the press opens the welcome window and still tries.
  rig.held->hold_recording(rig.record("3_en.ogg"), GateReason::SignIn);
  EXPECT_TRUE(rig.held->handle_press_for_held(9));
  EXPECT_EQ(rig.welcome, 1);
  ASSERT_TRUE(rig.eventually([&] {
    return rig.saw("transcription-error",
                   "\"Not logged in. Sign in, then tap the button to send it.\"");
  }));
  EXPECT_EQ(rig.state(), R"({"phase":"waiting","why":"sign_in"})");
  EXPECT_EQ(rig.tries.load(), 0);  // no token: no request
}

TEST(HeldDictation, AfterARestartNothingIsHeld) {
  testing::TempDir keep;
  {
    HeldRig rig;
    rig.held->hold_recording(rig.record(), GateReason::Offline);
  }
  HeldRig fresh;  // a new launch: the pending file may be there, the slot is empty
  // Each rig has its own temp directory, so the file is written here by hand. hold_recording is
  // not called: only a slot that searched the disk would report something.
  fresh.record();
  EXPECT_EQ(fresh.state(), R"({"phase":"none","why":null})");
  EXPECT_FALSE(fresh.held->has_held_recording());
}

TEST(HeldDictation, PageCommands) {
  HeldRig rig;
  testing::TestMainLoop loop;
  TaskPool pool("held-task", 2);
  bridge::CommandRegistry registry;
  rig.held->register_commands(registry);
  // Turns a failed call into text with an error prefix, so it shows up in the comparison.
  auto call = [&](const std::string& name) {
    auto r = testing::call_as_page(registry, pool, loop.runner(), name, "{}", "float");
    return r.ok() ? *r : "error: " + r.error();
  };
  EXPECT_EQ(call("held_state_cmd"), R"({"phase":"none","why":null})");
  rig.held->hold_recording(rig.record(), GateReason::Offline);
  EXPECT_EQ(call("held_state_cmd"), R"({"phase":"waiting","why":"offline"})");
  EXPECT_EQ(call("held_later_cmd"), "null");
  EXPECT_EQ(call("held_state_cmd"), R"({"phase":"none","why":null})");
  EXPECT_TRUE(rig.logged("[held] later: 1700_en.ogg goes to the queue"));
}

// Attempts count from 0: Offline attempt 0 pauses 3 s, attempts 4 and 5 both 30 s. The sign-in and
// upgrade pauses do not grow.
TEST(HeldDictation, PausesByReason) {
  const std::pair<GateReason, std::vector<int>> cases[] = {
      {GateReason::Offline, {3, 5, 10, 20, 30, 30}},
      {GateReason::Server, {3, 5, 10, 20, 30, 30}},
      {GateReason::SignIn, {20, 20, 20, 20, 20, 20}},
      {GateReason::Upgrade, {20, 20, 20, 20, 20, 20}},
  };
  for (const auto& [reason, want] : cases)
    for (std::uint32_t a = 0; a < want.size(); ++a)
      EXPECT_EQ(held_retry_pause(reason, a).count(), want[a]);
}

}  // namespace
}  // namespace tv::dictation
