// The call's work against the fake service: the line sender's batches,
// back-off and refusals, the heartbeat of a quiet call, and the stop with
// its saving rule and outcome.
#include "call/live_call_tasks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "call/call_command_wiring.h"
#include "call/call_lines.h"
#include "call/call_text.h"
#include "support/call_rig.h"
#include "support/page_call.h"

namespace tv::call {
namespace {

using namespace std::chrono_literals;
using namespace tv::testing;
using json::Json;

std::string segments_path(const std::string& id) {
  return "/api/interview/sessions/" + id + "/segments";
}

void queue_lines(CallSession& s, int n) {
  s.pending_lines.with([&](std::deque<Json>& q) {
    for (int i = 0; i < n; ++i) {
      Json line = Json::object();
      line["label"] = nullptr;
      line["speaker"] = "them";
      line["t0_ms"] = i * 10;
      line["t1_ms"] = i * 10 + 5;
      line["text"] = "line " + std::to_string(i);
      q.push_back(std::move(line));
    }
  });
}

// The clock's reading at each request to a path, noted by the fake
// service's thread.
struct Stamps {
  // Guards at, which the fake service's thread writes while the test's thread reads it.
  std::mutex mu;
  WakeSignal noted;
  std::vector<SteadyTime> at;
  void note(SteadyTime t) {
    {
      std::lock_guard lock(mu);
      at.push_back(t);
    }
    // Notified after the lock is released, so a waiter that wakes and calls copy() does not run
    // into a mutex still held here.
    noted.notify();
  }
  // Returns a copy, so a test can walk through the stamps while further requests are still being
  // noted.
  std::vector<SteadyTime> copy() {
    std::lock_guard lock(mu);
    return at;
  }
  // Waits (real time, at most `limit`) until `n` requests came.
  bool wait_count(std::size_t n, std::chrono::seconds limit = 30s) {
    const SteadyTime until = real_clock().now() + limit;
    // The count is read again after each wake, since a wake alone does not prove that n requests
    // came. When the time runs out one last look decides, so a request noted right at the limit
    // still counts.
    while (copy().size() < n)
      if (noted.wait_until(until, {}, real_clock()) == WakeResult::TimedOut)
        return copy().size() >= n;
    return true;
  }
};

// run_line_sender runs on the test's own thread and returns once the queue is empty, so the
// requests can be read straight afterwards. With kLineBatch at 50, 120 lines make two full batches
// and a rest of 20.
TEST(LineSender, SendsOneHundredTwentyLinesAsFiftyFiftyAndTwenty) {
  CallRig rig;
  auto s = rig.begin("ls1", "meeting");
  rig.service.on("POST", segments_path("ls1"),
                 FakeReply::json(200, R"({"data":{"speaker_names":{"Speaker 1":"Ann"},)"
                                      R"("hints_active":true}})"));
  queue_lines(*s, 120);
  // Raised by hand because the sender is called directly; the check after the run expects the
  // sender itself to lower it.
  s->line_sender_running = true;
  rig.engine->tasks()->run_line_sender(s);

  const auto batches = rig.segment_batches("ls1");
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].size(), 50u);
  EXPECT_EQ(batches[1].size(), 50u);
  EXPECT_EQ(batches[2].size(), 20u);
  EXPECT_EQ(batches[0][0].dump(),
            R"({"label":null,"speaker":"them","t0_ms":0,"t1_ms":5,"text":"line 0"})");
  EXPECT_EQ(batches[1][0]["text"], "line 50");
  EXPECT_EQ(batches[2][19]["text"], "line 119");
  for (const auto& r : rig.service.requests_to(segments_path("ls1"))) {
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
  EXPECT_EQ(s->pending_lines.copy().size(), 0u);
  EXPECT_FALSE(s->line_sender_running.load());
  // An accepted batch has to leave its mark as a contact with the service; the heartbeat is held
  // back by such contacts.
  EXPECT_NE(s->last_contact_ms.load(), 0u);
  // All three replies carry the same names, yet a single event is expected: names that have not
  // changed are not announced again.
  EXPECT_EQ(rig.journal.events_named("interview-speakers"),
            (std::vector<std::string>{R"({"names":{"Speaker 1":"Ann"},"meet":true})"}));
  EXPECT_TRUE(rig.journal.events_named("interview-connection").empty())
      << "a connection never lost is never reported back";
}

// One line is refused 25 times with a 500 and taken on the 26th try. The wait starts at 500 ms and
// doubles to 8 s; the next doubling would give 16 s, which longest_backoff cuts to 15 s, and there
// it stays.
TEST(LineSender, FailuresBackOffDoublingAndReportTheConnectionOnce) {
  CallRig rig;
  auto s = rig.begin("bo1", "meeting");
  Stamps stamps;
  // Atomic because the handler counts on the fake service's thread.
  std::atomic<int> tries{0};
  rig.service.on("POST", segments_path("bo1"), [&](const RecordedRequest&) {
    stamps.note(rig.clock.now());
    // Tries 1 to 25 fail; try 26 succeeds with a body that cannot be parsed, to show that the
    // status alone decides whether the lines were taken.
    return ++tries <= 25 ? FakeReply::json(500, "{}") : FakeReply::json(200, "not json");
  });
  queue_lines(*s, 1);
  s->line_sender_running = true;
  rig.engine->tasks()->run_line_sender(s);

  const auto at = stamps.copy();
  ASSERT_EQ(at.size(), 26u);
  // On virtual time the gaps are the back-off itself, however busy the
  // machine: time stands still while a request is on its way.
  const std::chrono::milliseconds expected[] = {500ms, 1s,  2s,  4s,  8s,  15s, 15s,
                                                15s,   15s, 15s, 15s, 15s, 15s};
  // expected[i] is the pause after failure i + 1. The first 13 of the 25 pauses are compared,
  // which covers the doubling and eight pauses at the cap.
  for (std::size_t i = 0; i < std::size(expected); ++i)
    EXPECT_EQ(at[i + 1] - at[i], expected[i]) << i;
  EXPECT_EQ(rig.journal.count_lines("[interview] couldn't send lines (HTTP 500); 1 waiting, "
                                    "retrying"),
            3u)
      << "at failures 1, 10 and 20";
  EXPECT_EQ(rig.journal.count_lines("[interview] connection to Talvoruna lost"), 1u);
  EXPECT_EQ(rig.journal.count_lines("[interview] sent 1 line(s) after 25 failed tries"), 1u);
  // A whole run of failures gives one loss and one return, in that order, however many tries lie
  // between them.
  EXPECT_EQ(rig.journal.events_named("interview-connection"),
            (std::vector<std::string>{R"({"ok":false})", R"({"ok":true})"}));
  EXPECT_EQ(s->pending_lines.copy().size(), 0u) << "a 2xx that is not JSON still took the lines";
}

// A refusal, unlike a 500 or 503, is final for the batch: it is dropped after one request. 400 and
// 422 cost the lines alone and the call goes on; 404, 410 and 401 also mark the recording and end
// the call, with the reason given in the table.
TEST(LineSender, RefusedBatchesAreDroppedAndSomeEndTheCall) {
  struct Case {
    int status;
    std::optional<std::string> ends;  // the end reason, when the call ends
  };
  const Case cases[] = {{422, std::nullopt},
                        {400, std::nullopt},
                        {404, "session-gone"},
                        {410, "session-gone"},
                        {401, "signed-out"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    CallRig rig;
    auto s = rig.begin("rf1", "coding");
    rig.service.on("POST", segments_path("rf1"), FakeReply::json(c.status, "{}"));
    // This reply and the next one are for the stop that the last three cases set off; the sender
    // itself talks to the segments path.
    rig.service.on("POST", "/api/interview/sessions/rf1/end", FakeReply::json(200, "{}"));
    rig.service.on("DELETE", "/api/interview/records/rf1", FakeReply::json(404, "{}"));
    queue_lines(*s, 3);
    s->line_sender_running = true;
    rig.engine->tasks()->run_line_sender(s);

    EXPECT_EQ(rig.service.requests_to(segments_path("rf1")).size(), 1u) << "never retried";
    EXPECT_EQ(rig.journal.count_lines("[interview] server refused 3 line(s) (HTTP " +
                                      std::to_string(c.status) + "); not retrying"),
              1u);
    EXPECT_EQ(s->pending_lines.copy().size(), 0u);
    const std::size_t marked = rig.journal.count_lines(
        "[interview] call marked for a transcript from the saved audio: lines-refused");
    // When the call goes on, dropping the batch must not mark the recording for a new transcript.
    if (!c.ends) {
      EXPECT_EQ(marked, 0u);
      EXPECT_TRUE(rig.engine->current_call_session()) << "the call goes on";
      continue;
    }
    EXPECT_EQ(marked, 1u);
    // Waited for rather than read at once, because the stop may still be under way when
    // run_line_sender returns.
    ASSERT_TRUE(rig.journal.wait_event("interview-stopped"));
    // The event's payload is a bare JSON string, so the expected text is dumped to get its quotes.
    EXPECT_EQ(rig.journal.events_named("interview-stopping"),
              (std::vector<std::string>{Json(*c.ends).dump()}));
    const Json out = Json::parse(rig.journal.events_named("interview-stopped")[0]);
    EXPECT_EQ(out["reason"], *c.ends);
    EXPECT_EQ(rig.journal.count_lines("[interview] stopping (End): ended by the app: " + *c.ends),
              1u);
    EXPECT_FALSE(rig.engine->current_call_session());
  }
}

// A sender that kept backing off would hold up the stop, so a stopping call limits the tries.
// capture_stop is raised before the sender starts, which makes the limit apply from the first
// failure.
TEST(LineSender, GivesUpWhileTheCallStopsAndMarksTheLinesUnsent) {
  CallRig rig;
  auto s = rig.begin("gu1", "meeting");
  rig.service.on("POST", segments_path("gu1"), FakeReply::json(503, "{}"));
  s->capture_stop->store(true);
  queue_lines(*s, 2);
  s->line_sender_running = true;
  rig.engine->tasks()->run_line_sender(s);

  // The first try and three more; after that the sender gives the lines up although a 503 would be
  // retried while the call runs.
  EXPECT_EQ(rig.service.requests_to(segments_path("gu1")).size(), 4u);
  EXPECT_EQ(
      rig.journal.count_lines("[interview] gave up on 2 unsent line(s) after the session ended"),
      1u);
  // The recording is marked so that the text of the lost lines can still be had from the saved
  // audio.
  EXPECT_EQ(s->recording->recovery_reason(), "lines-unsent");
  EXPECT_TRUE(rig.journal.events_named("interview-connection").empty())
      << "no connection loss is reported while stopping";
  EXPECT_FALSE(s->line_sender_running.load());
}

// Nothing here calls run_heartbeat: beginning the call starts it. The replies to beats 1 to 5 are
// 404, 404, 200, 404, 404, which makes two runs of failures and so two log lines.
TEST(Heartbeat, AQuietCallBeatsEveryFiveSecondsAndLogsTheFirstFailureOfARun) {
  CallRig rig;
  Stamps stamps;
  std::atomic<int> beats{0};
  rig.service.on("POST", "/api/interview/sessions/hb1/heartbeat", [&](const RecordedRequest&) {
    stamps.note(rig.clock.now());
    // A success between failures starts a new run.
    return FakeReply::json(++beats == 3 ? 200 : 404, "{}");
  });
  // Read before the call begins, because the heartbeat starts its count within begin; a later
  // reading could make the first gap look shorter than 5 s.
  const SteadyTime began = rig.clock.now();
  auto s = rig.begin("hb1", "meeting");
  // Five beats and not four: once the fifth request is in, the fourth reply has been dealt with,
  // so the log line of the second run is there to be counted.
  ASSERT_TRUE(stamps.wait_count(5));
  // Ends the heartbeat's loop, so that no further beats are sent.
  s->capture_stop->store(true);

  const auto at = stamps.copy();
  EXPECT_GE(at[0] - began, 5s);
  // The first beat comes in the first look after the first 5 s.
  EXPECT_LT(at[0] - began, 5s + LiveCallTimings{}.poll + 1ms);
  for (std::size_t i = 1; i < at.size(); ++i) {
    EXPECT_GE(at[i] - at[i - 1], 5s) << i;
    EXPECT_LT(at[i] - at[i - 1], 5s + LiveCallTimings{}.poll + 1ms) << i;
  }
  // Failures 1 and 2 are one run (logged once); after the success the next
  // run is logged again.
  EXPECT_EQ(rig.journal.count_lines("[interview] heartbeat: HTTP 404"), 2u);
  EXPECT_FALSE(rig.journal.events_named("interview-stopping").size()) << "never ends the call";
}

// The looks fall at 5, 10 and 15 s. Contacts at 0, 7 and 14 s are then 5, 3 and 1 s old, so the
// first look alone sends a beat; contacts at 0, 4.9, 9.8 and 14.7 s are 0.1, 0.2 and 0.3 s old, so
// none does.
TEST(Heartbeat, LinesAcceptedWithinFiveSecondsHoldItBack) {
  struct Case {
    std::chrono::milliseconds contact_every;  // 0: never
    std::size_t beats_in_16s;
  };
  // A contact every 4.9 s always keeps the last one younger than 5 s; with
  // one every 7 s only the look at 5 s finds the last (at 0) 5 s old, and a
  // quiet call beats at 5, 10 and 15 s.
  for (const Case c : {Case{4900ms, 0}, Case{7s, 1}, Case{0ms, 3}}) {
    SCOPED_TRACE(c.contact_every.count());
    CallRig rig;
    Stamps stamps;
    rig.service.on("POST", "/api/interview/sessions/hb2/heartbeat", [&](const RecordedRequest&) {
      stamps.note(rig.clock.now());
      return FakeReply::json(200, "{}");
    });
    const SteadyTime began = rig.clock.now();
    auto b = rig.begin("hb2", "meeting");
    {
      // The contacts are stamped at their instants from the call's start:
      // the start itself may wait (and let time move) after the heartbeat
      // has begun its count.
      const SteadyTime end = began + 16s;
      // With a step of zero the loop below would never reach the end, so the case without contacts
      // just sleeps through the 16 s and the loop's condition leaves it out.
      if (c.contact_every.count() == 0) rig.clock.sleep_until(end, {});
      for (SteadyTime contact = began; c.contact_every.count() != 0 && contact < end;
           contact += c.contact_every) {
        b->last_contact_ticks.store(contact.time_since_epoch().count());
        // Cut at the end so that each case lasts exactly 16 s: after the contact at 14.7 s the
        // next would be due at 19.6 s, and a sleep until then would let a beat at 20 s come within
        // reach.
        rig.clock.sleep_until(std::min(end, contact + c.contact_every), {});
      }
      // The test's thread is one of the call's tasks: time cannot move
      // on before this.
      b->capture_stop->store(true);
    }
    EXPECT_EQ(stamps.copy().size(), c.beats_in_16s);
  }
}

// --- the stop

struct StopCase {
  std::string name;
  std::string mode;
  std::string args;             // of stop_interview
  int end_status;               // the reply to /end
  std::chrono::seconds ran{0};  // time already in the call at its start
  // The first two are the number of requests expected, compared with a count as 0 or 1; the others
  // are fields of the outcome sent with interview-stopped.
  bool end_sent, delete_sent, saved, left, discarded, needs_recovery;
  std::string mark;  // the transcript mark logged, or ""
};

// Each case sends stop_interview through the page's command, so the reading of its arguments is
// covered too. A stop that leaves the call, or one for a call ended elsewhere, sends no end
// request and counts as saved; otherwise the reply to the end request decides. A call that is not
// a meeting and ran under a minute is discarded whatever that reply was, but its record is deleted
// at the service only if the end was accepted.
TEST(CallStop, OutcomeFollowsTheKindTheEndReplyAndTheSavingRule) {
  const StopCase cases[] = {
      {"short interview ends", "coding", R"({"reason":"user stop"})", 200, 0s, true, true, true,
       false, true, false, ""},
      {"long interview kept", "interview", "{}", 200, 90s, true, false, true, false, false, false,
       ""},
      {"meeting left keeps the call", "meeting", R"({"keepCall":true})", 500, 0s, false, false,
       true, true, false, false, ""},
      {"ended elsewhere wins over leave", "sales", R"({"remote":true,"keepCall":true})", 500, 0s,
       false, false, true, false, false, false, ""},
      {"end refused, short interview", "coding", "{}", 500, 0s, true, false, false, false, true,
       false, "not-saved"},
      {"end refused, meeting kept for recovery", "meeting", "{}", 500, 0s, true, false, false,
       false, false, true, "not-saved"},
      {"unknown mode is an interview", "", R"({"keepCall":true})", 200, 30s, false, false, true,
       true, true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallRig rig;
    const std::string id = "st1";
    rig.service.on("POST", "/api/interview/sessions/st1/end", FakeReply::json(c.end_status, "{}"));
    rig.service.on("DELETE", "/api/interview/records/st1", FakeReply::json(200, "{}"));
    CallStartInfo info;
    info.session_id = id;
    info.mode = c.mode;
    // Sets the call's start back, so the 90 s case passes the one-minute rule without waiting.
    info.elapsed = c.ran;
    auto client = call_http_client();
    rig.engine->begin_call_session(info, rig.service.base_url(), SecretText("tok-123"),
                                   std::make_shared<const http::Client>(std::move(*client)));
    bridge::CommandRegistry registry;
    register_call_commands(registry, rig.engine);
    auto answer = testing::call_as_page(registry, rig.pool, "stop_interview", c.args, "island");
    ASSERT_TRUE(answer) << answer.error();
    // The command itself gives nothing back; the outcome travels in the interview-stopped event.
    EXPECT_EQ(*answer, "null");

    EXPECT_EQ(rig.service.requests_to("/api/interview/sessions/st1/end").size(), c.end_sent);
    EXPECT_EQ(rig.service.requests_to("/api/interview/records/st1").size(), c.delete_sent);
    const auto stopped = rig.journal.events_named("interview-stopped");
    ASSERT_EQ(stopped.size(), 1u);
    const Json out = Json::parse(stopped[0]);
    EXPECT_EQ(out["id"], id);
    EXPECT_EQ(out["session_id"], id);
    EXPECT_EQ(out["mode"], c.mode);
    EXPECT_EQ(out["saved"], c.saved);
    EXPECT_EQ(out["reason"], "");
    EXPECT_EQ(out["left"], c.left);
    EXPECT_EQ(out["discarded"], c.discarded);
    EXPECT_EQ(out["needs_recovery"], c.needs_recovery);
    // A discarded call has no recording to point to, so the id is null there.
    EXPECT_EQ(out["recording_id"], c.discarded ? Json(nullptr) : Json(id));
    // Holds for this table: the one kept call that is not a meeting ran 90 s, while the short kept
    // ones are meetings. That includes sales, which has to count as a meeting mode because its
    // call of 0 s is kept.
    EXPECT_EQ(out["secs"].get<std::uint64_t>() >= 60, !c.discarded && !is_meeting_mode(c.mode));
    if (!c.mark.empty()) {
      EXPECT_EQ(rig.journal.count_lines(
                    "[interview] call marked for a transcript from the saved audio: " + c.mark),
                1u);
    }
    if (c.discarded) {
      // The seconds are taken from the outcome, so the log line and the event have to agree.
      EXPECT_EQ(rig.journal.count_lines("[call] interview under 1 min (" +
                                        std::to_string(out["secs"].get<int>()) + "s): not saved"),
                1u);
    }
    // This event comes for discarded calls as well and follows the outcome, so the recording's
    // folder and the engine's state are looked at only after it.
    ASSERT_TRUE(rig.journal.wait_event("recording-ready"));
    EXPECT_EQ(std::filesystem::exists(rig.dir.path() / id), !c.discarded);
    EXPECT_FALSE(rig.engine->current_call_session());
    // The id must leave the stopping list at the end, or the call would go on counting as one that
    // is being stopped.
    EXPECT_FALSE(rig.engine->stopping().is_stopping(id));
  }
}

// Both commands must answer without an error, but only one of them may do the work: one end
// request, one outcome, one hand-over.
TEST(CallStop, TwoStopsAtOnceGiveOneOutcomeBeforeTheRecording) {
  CallRig rig;
  rig.service.on("POST", "/api/interview/sessions/two/end", FakeReply::json(200, "{}"));
  rig.service.on("DELETE", "/api/interview/records/two", FakeReply::json(404, "{}"));
  rig.begin("two", "coding");
  bridge::CommandRegistry registry;
  register_call_commands(registry, rig.engine);
  std::vector<std::jthread> stops;
  for (int i = 0; i < 2; ++i)
    stops.emplace_back([&] {
      auto r = testing::call_as_page(registry, rig.pool, "stop_interview", "{}", "island");
      EXPECT_TRUE(r);
    });
  {
    // The stops are the call's tasks' to run; the test's thread only waits.
    IdleWait waiting;
    // Destroying the jthreads joins them, so both commands have answered when this returns.
    stops.clear();
  }
  ASSERT_TRUE(rig.journal.wait_event("recording-ready"));
  std::vector<std::string> order;
  for (const auto& [e, p] : rig.journal.events())
    if (e == "interview-stopped" || e == "recording-ready") order.push_back(e);
  // Pins the order as well as the count: the page learns the outcome before it is told of the
  // recording.
  EXPECT_EQ(order, (std::vector<std::string>{"interview-stopped", "recording-ready"}));
  EXPECT_EQ(rig.service.requests_to("/api/interview/sessions/two/end").size(), 1u);
  // The delete was answered with 404, which means there is no record left to remove, so it is not
  // logged as a failure.
  EXPECT_EQ(rig.journal.count_lines("[call] short interview: record delete failed: HTTP 404"), 0u);
}

// Two waits in one stop: the one for the last words runs out, because lines_in_flight never falls
// back, while the one for the queued lines succeeds.
TEST(CallStop, WaitsForQueuedLinesAndNamesTheLastWordsItDidNotGet) {
  CallRig rig;
  rig.service.on("POST", "/api/interview/sessions/ql/end", FakeReply::json(200, "{}"));
  // The service takes the lines only on the third try.
  std::atomic<int> tries{0};
  rig.service.on("POST", segments_path("ql"), [&](const RecordedRequest&) {
    return FakeReply::json(++tries < 3 ? 500 : 200, "{}");
  });
  auto s = rig.begin("ql", "meeting");
  // A channel that never ends its last words.
  s->lines_in_flight.fetch_add(1);
  // The first two tries fail and the back-off of 0.5 s and 1 s follows, so the line gets through
  // about 1.5 s in. That is the third try, still within the four that a stopping call allows.
  emit_call_segment(*s, SpeakerSide::Them, "Speaker 1", "hello there", 0, 900);
  // The empty request carries no reason, which is why the log line below ends in "unknown".
  rig.engine->tasks()->stop_call_session(rig.engine->app(), {});

  EXPECT_EQ(rig.journal.count_lines("[interview] stopping (End): unknown"), 1u);
  bool named = false;
  // Only the start is compared, up to the 6 of the 6 s limit, so the exact length of the wait is
  // left open.
  for (const auto& l : rig.journal.lines())
    if (l.starts_with("[interview] stopping without the last words: still transcribing after 6"))
      named = true;
  EXPECT_TRUE(named);
  // The last batch is the accepted one; those before it are the same line in the tries that
  // failed.
  EXPECT_EQ(rig.segment_batches("ql").back()[0]["text"], "hello there");
  const Json out = Json::parse(rig.journal.events_named("interview-stopped").at(0));
  EXPECT_EQ(out["saved"], true);
  // Last words that never came do not by themselves ask for recovery; lines left unsent would.
  EXPECT_EQ(out["needs_recovery"], false) << "every line reached the service";
  // Takes back the count added above, so the session is not left with a line in flight.
  s->lines_in_flight.fetch_sub(1);
}

// The end request succeeds while a batch is still on its way, so the outcome is both saved and in
// need of recovery: the service closed the call but never confirmed its last line.
TEST(CallStop, LinesStillQueuedAfterTheWaitMarkTheRecording) {
  CallRig rig;
  rig.service.on("POST", "/api/interview/sessions/lq/end", FakeReply::json(200, "{}"));
  // The service holds the batch until the test lets it go, far beyond the
  // stop's 8 s: the held request counts as a wait, so time moves on.
  std::promise<void> release;
  // Shared because the handler is copied into a function object and may run more than once, which
  // a plain future does not allow.
  std::shared_future<void> released = release.get_future().share();
  rig.service.on("POST", segments_path("lq"), [&, released](const RecordedRequest&) {
    ActivityGroup::Excuse held(rig.clock.group());
    (void)released.wait_for(60s);
    return FakeReply::json(200, "{}");
  });
  auto s = rig.begin("lq", "meeting");
  emit_call_segment(*s, SpeakerSide::You, std::nullopt, "one more thing", 0, 700);
  rig.engine->tasks()->stop_call_session(rig.engine->app(),
                                         {"user", std::nullopt, CallEndKind::End});
  EXPECT_EQ(rig.journal.count_lines("[interview] ending with 1 line(s) not yet sent"), 1u);
  EXPECT_EQ(rig.journal.count_lines(
                "[interview] call marked for a transcript from the saved audio: lines-unsent"),
            1u);
  const Json out = Json::parse(rig.journal.events_named("interview-stopped").at(0));
  EXPECT_EQ(out["saved"], true);
  EXPECT_EQ(out["needs_recovery"], true);
  // Lets the held handler return now; otherwise it would stay in its wait for up to 60 s while the
  // rig is taken down.
  release.set_value();
}

}  // namespace
}  // namespace tv::call
