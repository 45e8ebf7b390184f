// Finished utterances to lines: names, the `them` texts kept for the echo
// test, the lines held for their voice match, the `you` lines dropped as
// echoes of the speakers, and the second pass of a merge.
#include "call/token_replies.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>
#include <thread>

#include "call/final_lines.h"
#include "runtime/threads.h"
#include "support/event_journal.h"

namespace tv::call {
namespace {

using namespace std::chrono_literals;
using json::Json;

// Empty tasks for the session. As no line sender runs, emitted lines stay in pending_lines, where
// the tests read them.
struct NoTasks : CallTasks {
  void run_transcription_channel(CallApp, std::shared_ptr<CallSession>, SpeakerSide,
                                 AudioQueueReceiver) override {}
  void run_heartbeat(std::shared_ptr<CallSession>) override {}
  void run_line_sender(std::shared_ptr<CallSession>) override {}
  void stop_call_session(CallApp, CallStopRequest) override {}
};

// A session ten seconds into its call, with no voice book unless a test sets one. Background tasks
// started by the code under test run on `threads`, so a test must call join() before it checks
// what they did.
struct Fixture {
  testing::EventJournal journal;
  testing::TaskThreads threads;
  std::shared_ptr<CallSession> s = std::make_shared<CallSession>();

  explicit Fixture(const Clock& clock) {
    s->app = journal.app(clock, threads.spawn());
    s->tasks = std::make_shared<NoTasks>();
    // label_token_speakers locks this reference before it hands a line to a task; if it were left
    // unset, `you` lines and pending `them` lines would be dropped without a trace.
    s->self = s;
    // Makes call_time_ms read 10000 at the start of a test, the value that the expected spans
    // below use for "now".
    s->start_instant = clock.now() - 10s;
  }
  void join() { threads.join(); }
  std::vector<Json> queued() {
    return s->pending_lines.with(
        [](std::deque<Json>& q) { return std::vector<Json>(q.begin(), q.end()); });
  }
};

// The part counts only together with a label: without one the utterance has no speaker at all, and
// the part is ignored.
Utterance utterance(std::string text, std::optional<std::string> label, std::uint32_t part,
                    std::optional<std::uint64_t> start = {},
                    std::optional<std::uint64_t> end = {}) {
  Utterance u{std::move(text), std::nullopt, start, end};
  if (label) u.speaker = UtteranceSpeaker{*label, part};
  return u;
}

TEST(CallTokenLines, ThemLinesAreNamedAndEmittedAtOnce) {
  struct Case {
    Utterance u;
    Json label;
    std::uint64_t t0, t1;
  };
  // The map: stream sample 0 is call ms 2000.
  const std::vector<TrackRun> map{{0, 32000, 160000}};
  // With the map's offset of 2000 ms, a start of 100 becomes 2100. A missing start or end becomes
  // now, 10000. In "five" 9000 would be 11000 and is cut to 10000; in "six" the end of 200 would
  // be 2200, before the start at 2500, and is raised to it.
  const Case cases[] = {
      {utterance("one", "1", 1, 100, 300), "Speaker 1", 2100, 2300},
      {utterance("two", "1", 2, 100, 300), "Speaker 1 (part 2)", 2100, 2300},
      {utterance("three", "0", 0), "Speaker 0", 10000, 10000},
      {utterance("four", std::nullopt, 3, 100), nullptr, 2100, 10000},
      // Beyond now: capped; an end before the start is raised to it.
      {utterance("five", "2", 1, 9000, 9100), "Speaker 2", 10000, 10000},
      {utterance("six", "2", 1, 500, 200), "Speaker 2", 2500, 2500},
  };
  ManualClock clock;
  Fixture f(clock);
  for (const auto& c : cases) label_token_speakers(*f.s, map, SpeakerSide::Them, c.u);
  // With no voice book the names are known at once, so no line was handed to a task and the queue
  // keeps the order of the cases.
  EXPECT_EQ(f.s->lines_in_flight.load(), 0u);
  const auto q = f.queued();
  ASSERT_EQ(q.size(), std::size(cases));
  for (std::size_t i = 0; i < q.size(); ++i) {
    EXPECT_EQ(q[i]["label"], cases[i].label) << i;
    EXPECT_EQ(q[i]["t0_ms"], cases[i].t0) << i;
    EXPECT_EQ(q[i]["t1_ms"], cases[i].t1) << i;
    EXPECT_EQ(q[i]["speaker"], "them");
  }
  // Without a map every span is (now, now).
  label_token_speakers(*f.s, {}, SpeakerSide::Them, utterance("seven", "1", 1, 100, 300));
  EXPECT_EQ(f.queued().back()["t0_ms"], 10000u);
  EXPECT_EQ(f.queued().back()["t1_ms"], 10000u);
  // Only the newest 20 `them` texts are kept.
  for (int i = 0; i < 20; ++i)
    label_token_speakers(*f.s, map, SpeakerSide::Them, utterance("x" + std::to_string(i), {}, 0));
  // Seven texts were stored before the loop, so its 20 make 27 and the oldest seven fall out,
  // which leaves "x0" in front.
  const auto recent = f.s->recent_them_texts.copy();
  ASSERT_EQ(recent.size(), 20u);
  EXPECT_EQ(recent.front().second, "x0");
}

// A voice book that answers later.
struct LateVoice : CallVoice {
  std::mutex mu;
  std::vector<std::promise<std::optional<std::string>>> promises;
  bool labels_speakers() const override { return true; }
  SpeakerLabelAnswer speaker_label_for(const UtteranceSpeaker&, std::uint64_t,
                                       std::uint64_t) override {
    std::lock_guard lock(mu);
    // Growing the vector moves the earlier promises, which leaves their futures valid.
    promises.emplace_back();
    return PendingSpeakerLabel{promises.back().get_future().share()};
  }
  void write_voice_ring(std::uint64_t, std::span<const float>) override {}
  std::vector<std::pair<std::uint32_t, std::uint64_t>> snapshot_people() override { return {}; }
  void stop() override {}
};

// Covers the three ways a `them` line can get its label while a voice book is present: from a late
// answer, from the utterance's own label when the answer never comes, and as null when there is no
// speaker to ask about.
TEST(CallTokenLines, PendingThemLinesWaitForTheVoiceBook) {
  Fixture f(real_clock());
  auto voice = std::make_shared<LateVoice>();
  f.s->voice = voice;
  label_token_speakers(*f.s, {}, SpeakerSide::Them, utterance("named later", "1", 3));
  label_token_speakers(*f.s, {}, SpeakerSide::Them, utterance("book gone", "2", 1));
  label_token_speakers(*f.s, {}, SpeakerSide::Them, utterance("no label", std::nullopt, 1));
  // The text is kept for the echo test before the name is known.
  EXPECT_EQ(f.s->recent_them_texts.copy().size(), 3u);
  EXPECT_EQ(f.s->lines_in_flight.load(), 2u);
  ASSERT_EQ(f.queued().size(), 1u);  // the line without a label went at once
  {
    std::lock_guard lock(voice->mu);
    voice->promises[0].set_value("Speaker 4");
    // Destroying a promise without a value makes its future throw broken_promise. The line must
    // still come out, under the fallback made from its own label "2".
    voice->promises.erase(voice->promises.begin() + 1);  // broken: the label stands
  }
  f.join();
  EXPECT_EQ(f.s->lines_in_flight.load(), 0u);
  // The two tasks may finish in either order, so the lines are looked up by text and not by
  // position.
  std::map<std::string, Json> by_text;
  for (const auto& l : f.queued()) by_text[l["text"]] = l["label"];
  EXPECT_EQ(by_text["named later"], "Speaker 4");
  EXPECT_EQ(by_text["book gone"], "Speaker 2");
  EXPECT_EQ(by_text["no label"], nullptr);
}

// Each case calls drop_speaker_echo directly, checks that the line is held for 1500 ms, then that
// it is either dropped with a log entry or queued. In the first case seven of the eight words
// match ("Friday" against "Monday") despite case and punctuation, which is enough to drop it; a
// three-word line falls only to a candidate with no extra word.
TEST(CallTokenLines, YouLinesDroppedAsEchoesOfTheSpeakers) {
  const std::string them8 = "We should ship the new build on Friday";
  struct Case {
    const char* name;
    std::string you;
    std::vector<std::pair<std::chrono::milliseconds, std::string>> them;  // age at the check
    std::string pending;
    bool dropped;
    std::size_t chars;
  };
  const Case cases[] = {
      {"seven of eight",
       "we SHOULD ship the new build, on Monday!",
       {{3000ms, them8}},
       "",
       true,
       40},
      {"too old", "we should ship the new build on Monday", {{12000ms, them8}}, "", false, 0},
      {"just young enough",
       "we should ship the new build on Monday",
       {{11900ms, them8}},
       "",
       true,
       38},
      {"three words in order", "Ship The Build", {{1000ms, "ship the build"}}, "", true, 14},
      {"three words, a fourth in the candidate",
       "ship the build",
       {{1000ms, "ship the build now"}},
       "",
       false,
       0},
      {"no words", "?! ...", {{1000ms, "?! ..."}}, "", false, 0},
      {"the unfinished words", "are you still there", {}, "Are you still there?", true, 19},
      {"characters, not bytes",
       "café tables are free",
       {{1000ms, "Cafe tables? café tables are free"}},
       "",
       true,
       20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    Fixture f(clock);
    for (const auto& [age, text] : c.them)
      f.s->recent_them_texts.with([&, age = age, text = text](auto& r) {
        // Ages are meant for the moment of the check, 1500 ms from now, so the hold is added
        // first. An age of 11900 ms is stored as 10400 ms ago, and one of 1000 ms as 500 ms ahead,
        // like a text that arrives while the line is held.
        r.emplace_back(clock.now() + 1500ms - age, text);
      });
    f.s->partial_them.with([&](std::string& p) { p = c.pending; });
    // Does what label_token_speakers does before it makes the unit; releasing the last reference
    // to the unit brings the counter back to 0.
    f.s->lines_in_flight.fetch_add(1);
    auto unit = std::make_shared<LineInFlight>(f.s);
    std::jthread t;
    {
      // A thread of the clock's group: the wait below ends once it waits.
      ActivityGroup::Member member(&clock.group());
      t = spawn_named("test-echo", [unit, text = c.you](std::stop_token) {
        drop_speaker_echo(*unit, text, 100, 200);
      });
    }
    ASSERT_TRUE(clock.wait_idle());
    EXPECT_TRUE(f.queued().empty());  // held back
    clock.advance(1500ms);
    t.join();
    unit.reset();
    EXPECT_EQ(f.s->lines_in_flight.load(), 0u);
    if (c.dropped) {
      EXPECT_TRUE(f.queued().empty());
      // The complete journal is compared, so the log may give the length of a dropped line but not
      // its words. "café tables are free" counts 20 characters, though it takes 21 bytes in UTF-8.
      EXPECT_EQ(f.journal.lines(),
                (std::vector<std::string>{"[interview] dropped an echo of the speakers (" +
                                          std::to_string(c.chars) + " chars)"}));
    } else {
      ASSERT_EQ(f.queued().size(), 1u);
      // The text is pasted in without escaping, so a case that is not dropped must not contain
      // quotes or backslashes.
      EXPECT_EQ(
          f.queued()[0].dump(),
          R"({"label":null,"speaker":"you","t0_ms":100,"t1_ms":200,"text":")" + c.you + R"("})");
    }
  }
}

// A merge sends its relabel once at once and again after a wait, to catch lines that were still
// under way with the old name. A call that stops during the wait must end the merge without the
// second pass.
TEST(CallTokenLines, MergeRelabelsTwiceUnlessTheCallStops) {
  for (const bool stop_first : {false, true}) {
    ManualClock clock;
    Fixture f(clock);
    emit_call_segment(*f.s, SpeakerSide::Them, std::string("Speaker 3"), "late line", 1, 2);
    std::mutex mu;
    std::vector<std::string> sent;
    SendRelabel relabel = [&](CallSession&, const std::string& from, const std::string& to) {
      std::lock_guard lock(mu);
      sent.push_back(from + ">" + to);
    };
    std::atomic<bool> done{false};
    std::jthread t;
    {
      ActivityGroup::Member member(&clock.group());
      t = spawn_named("test-merge", [&](std::stop_token) {
        apply_people_merge(f.s, "Speaker 3", "Speaker 1", relabel);
        done = true;
      });
    }
    // The merge has sent its first pass and waits on the clock for the second.
    ASSERT_TRUE(clock.wait_idle());
    // Set while the merge is waiting, so the first pass has already gone out and only the second
    // can be held back.
    if (stop_first) f.s->capture_stop->store(true);
    {
      std::lock_guard lock(mu);
      EXPECT_EQ(sent.size(), 1u);  // the second pass waits its 5 s
    }
    ASSERT_TRUE(clock.run_until([&] { return done.load(); }));
    t.join();
    // The thread has been joined, so `sent` can be read without its mutex.
    EXPECT_EQ(sent.size(), stop_first ? 1u : 2u);
    // The queued line keeps "Speaker 3" when the call stops, which shows that renaming the queue
    // belongs to the second pass.
    EXPECT_EQ(f.queued()[0]["label"], stop_first ? "Speaker 3" : "Speaker 1");
  }
}

}  // namespace
}  // namespace tv::call
