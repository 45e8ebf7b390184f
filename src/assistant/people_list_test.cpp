/*
 * Runs the people task against a scripted voice book, a queue of changes, a fake service and a
 * stepping clock. A test queues its person lists and changes first; PeopleCall::run then closes
 * the queue and calls publish_people on the test's own thread, so the people events are in the
 * journal when it returns. The relabel requests of a merge go on in pool tasks after that. Tests
 * that look at them therefore call wait_relabels and then settle before they compare requests,
 * labels or log lines.
 */
#include "assistant/people_list.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "call/server_contact.h"
#include "fake_service/fake_service.h"
#include "runtime/channel.h"
#include "runtime/task_pool.h"
#include "support/event_journal.h"
#include "support/stepping_clock.h"

namespace tv::assistant {
namespace {

using std::chrono::milliseconds;
using testing::FakeReply;
using testing::FakeService;

// The voice book as the people task sees it: each look at it gives the
// next of the lists the test queued (the last one stays).
class ScriptedVoice final : public call::CallVoice {
 public:
  // The people task itself asks only for snapshot_people; the other overrides give neutral
  // answers.
  bool labels_speakers() const override { return true; }
  call::SpeakerLabelAnswer speaker_label_for(const call::UtteranceSpeaker&, std::uint64_t,
                                             std::uint64_t) override {
    return std::optional<std::string>();
  }
  void write_voice_ring(std::uint64_t, std::span<const float>) override {}
  std::vector<std::pair<std::uint32_t, std::uint64_t>> snapshot_people() override {
    std::lock_guard lock(mu);
    // A merge or new person with no list queued is published with an empty "people".
    if (lists.empty()) return {};
    auto list = lists.front();
    if (lists.size() > 1) lists.pop_front();
    return list;
  }
  void stop() override {}

  std::mutex mu;
  std::deque<std::vector<std::pair<std::uint32_t, std::uint64_t>>> lists;
};

class ScriptedPeople final : public call::PeopleUpdates {
 public:
  // Hands out the queued changes and, once the channel is closed and drained, an empty optional,
  // which ends publish_people's loop.
  std::optional<call::PeopleEvent> receive() override { return changes.recv(); }
  Channel<call::PeopleEvent> changes{64};
};

// A running meeting call with a scripted voice book, on virtual time that
// jumps over every sleep of the merge's relabel task.
struct PeopleCall {
  FakeService fake;
  testing::SteppingClock clock;
  TaskPool pool{"people-test", 2};
  testing::EventJournal journal;
  std::shared_ptr<call::CallSession> session = std::make_shared<call::CallSession>();
  std::shared_ptr<ScriptedVoice> voice = std::make_shared<ScriptedVoice>();
  std::shared_ptr<ScriptedPeople> people = std::make_shared<ScriptedPeople>();
  std::mutex mu;
  std::vector<SteadyTime> relabel_times;

  explicit PeopleCall(std::vector<FakeReply> relabel_replies = {FakeReply::json(200, "{}")}) {
    session->app = journal.app(clock, pool);
    session->id = "s-1";
    session->mode = "meeting";
    session->api_base = fake.base_url();
    session->token = SecretText("tok-123");
    session->http = std::make_shared<const http::Client>(*call::call_http_client());
    session->self = session;
    session->voice = voice;
    auto replies = std::make_shared<std::vector<FakeReply>>(std::move(relabel_replies));
    // Shared, because the handler below runs long after this constructor has returned and must
    // keep the count between requests.
    auto served = std::make_shared<std::size_t>(0);
    fake.on("POST", "/api/interview/sessions/s-1/relabel",
            [this, replies, served](const testing::RecordedRequest&) {
              // Requests are handled outside the test's thread, so the lock covers both the count
              // and relabel_times, which a test reads under the same lock.
              std::lock_guard lock(mu);
              relabel_times.push_back(clock.now());
              // The last reply repeats: with two replies, requests one to three get indices 0, 1
              // and 1. The list must not be empty, or size() - 1 would wrap around.
              const std::size_t at = std::min(*served, replies->size() - 1);
              ++*served;
              return (*replies)[at];
            });
  }
  // Runs before any member is destroyed, so the pool is shut down while the clock, the journal and
  // the service its tasks use still exist.
  ~PeopleCall() { pool.shutdown(); }

  void persons(std::vector<std::pair<std::uint32_t, std::uint64_t>> list) {
    std::lock_guard lock(voice->mu);
    voice->lists.push_back(std::move(list));
  }
  void change(call::PeopleEvent event) { ASSERT_TRUE(people->changes.send(std::move(event))); }
  // Runs the people task over the changes sent so far, to the channel's end.
  void run(RelabelLimits limits = {}) {
    // Without the close, publish_people would block for another change after the last one. So
    // every change has to be sent before run().
    people->changes.close();
    // The PeopleList is a temporary and may be gone before its relabel tasks run; they hold their
    // own copy of the limits.
    PeopleList(limits).publish_people(session->app, session, people);
  }
  void line(std::string label) {
    session->recent_lines.with([&](auto& l) {
      l.push_back(call::TranscriptLine{"words", std::move(label), call::SpeakerSide::Them, {}});
    });
  }
  std::vector<std::string> labels() {
    return session->recent_lines.with([](auto& l) {
      std::vector<std::string> out;
      for (const auto& x : l) out.push_back(x.label.value_or("-"));
      return out;
    });
  }
  // Polls in real time, up to 1000 * 10 ms = 10 s, because the requests travel over real threads
  // even though the clock is virtual.
  bool wait_relabels(std::size_t n) {
    for (int i = 0; i < 1000; ++i) {
      if (fake.requests_to("/api/interview/sessions/s-1/relabel").size() >= n) return true;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
  }
  // Waits until the relabel tasks have ended (the pool has nothing left).
  void settle() {
    // Each relabel task owns a reference to the session, so a count of 1 means that only the rig
    // is left. It gives up quietly after about 3 s.
    for (int i = 0; i < 300 && session.use_count() > 1; ++i)
      std::this_thread::sleep_for(milliseconds(10));
  }
};

// Matches must take no list from the book: the two new persons use up the two lists in order. The
// label comes from the person's number, so person 12 is "Speaker 12" although the change carries
// "2". The largest 64-bit time must come out digit for digit, which a double could not hold.
TEST(PeopleList, NewPersonsArePublishedAndMatchesAreNot) {
  PeopleCall rig;
  rig.persons({{1, 1200}});
  rig.change(call::NewPersonChange{1, "1", 0});
  rig.change(call::AssignedChange{1, 0.9f, "1", 1});
  rig.persons({{1, 1200}, {12, 18446744073709551615u}});
  rig.change(call::NewPersonChange{12, "2", 0});
  rig.change(call::AssignedChange{12, 0.8f, "2", 0});
  rig.run();
  EXPECT_EQ(rig.journal.events_named("interview-people"),
            (std::vector<std::string>{
                R"({"people":[{"label":"Speaker 1","first_ms":1200}],"merged":[]})",
                R"({"people":[{"label":"Speaker 1","first_ms":1200},)"
                R"({"label":"Speaker 12","first_ms":18446744073709551615}],"merged":[]})"}));
  EXPECT_TRUE(rig.fake.requests().empty());
}

TEST(PeopleList, NothingIsPublishedAtTheStartOrForACallWithoutVoices) {
  {
    PeopleCall rig;
    rig.run();
    EXPECT_TRUE(rig.journal.events().empty());
  }
  PeopleCall rig;
  // The change is received, but the task ends before it looks at the book.
  rig.session->voice = nullptr;
  rig.persons({{1, 0}});
  rig.change(call::NewPersonChange{1, "1", 0});
  rig.run();
  EXPECT_TRUE(rig.journal.events_named("interview-people").empty());
}

// A change that comes after the call has gone ends the task: nothing is
// published, and the task does not wait for the channel's end.
TEST(PeopleList, AChangeAfterTheCallHasGoneEndsTheTask) {
  PeopleCall rig;
  std::weak_ptr<call::CallSession> weak = rig.session;
  // Copied out first, because the session that holds it is released on the next line.
  const call::CallApp app = rig.session->app;
  rig.session.reset();
  rig.persons({{1, 0}});
  rig.change(call::NewPersonChange{1, "1", 0});
  // Stays unread in the channel. A task that went on reading would find the channel empty but open
  // after it, and block.
  rig.change(call::NewPersonChange{2, "2", 0});
  PeopleList().publish_people(app, weak, rig.people);  // the channel stays open
  EXPECT_TRUE(rig.journal.events().empty());
}

// Person 2 folded into person 1: the lines in memory carry "Speaker 1"
// before the pages hear of the merge; the service is asked at once and 5 s
// later, when the lines that came meanwhile under the old label are
// relabelled here too; the reply's speaker names reach the rig.
TEST(PeopleList, AMergeRelabelsTheLinesFirstThenTheServiceTwice5sApart) {
  // The second reply has a success status but no JSON, which is dropped without counting as a
  // failure.
  PeopleCall rig({FakeReply::json(200, R"({"data":{"speaker_names":{"Speaker 1":"Ann"}}})"),
                  FakeReply::json(200, "")});
  rig.line("Speaker 2");
  rig.line("Speaker 1");
  rig.line("Speaker 3");
  // Lines still waiting to be sent must be renamed as well as those in recent_lines.
  rig.session->pending_lines.with([](auto& q) {
    q.push_back(json::Json{{"text", "x"}, {"label", "Speaker 2"}});
  });
  std::vector<std::string> labels_at_event;
  // Takes the labels at the moment the event goes out; looking after run() could not show which of
  // the two came first.
  rig.journal.on_event([&](const std::string& e) {
    if (e.rfind("interview-people ", 0) == 0) labels_at_event = rig.labels();
  });
  // A line under the old label while the relabel task waits.
  rig.clock.on_step = [&] {
    // Runs when the clock jumps over a sleep. The size check lets it add one line only, since the
    // list then holds four, and that line is still under the old label for the second round to
    // rename.
    if (rig.labels().size() == 3) rig.line("Speaker 2");
  };
  rig.persons({{1, 500}});
  rig.change(call::MergedChange{2, 1});
  rig.run();
  EXPECT_EQ(labels_at_event, (std::vector<std::string>{"Speaker 1", "Speaker 1", "Speaker 3"}));
  EXPECT_EQ(rig.journal.events_named("interview-people"),
            (std::vector<std::string>{R"({"people":[{"label":"Speaker 1","first_ms":500}],)"
                                      R"("merged":[{"from":"Speaker 2","to":"Speaker 1"}]})"}));
  ASSERT_TRUE(rig.wait_relabels(2));
  // A recorded request does not mean that its reply has been handled, so the task must end before
  // labels and events are compared.
  rig.settle();
  const auto sent = rig.fake.requests_to("/api/interview/sessions/s-1/relabel");
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& r : sent) {
    EXPECT_EQ(r.body, R"({"from":"Speaker 2","to":"Speaker 1"})");
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
  {
    std::lock_guard lock(rig.mu);
    ASSERT_EQ(rig.relabel_times.size(), 2u);
    // Exact equality works because the time is virtual and the sleep is jumped over.
    EXPECT_EQ(rig.relabel_times[1] - rig.relabel_times[0], std::chrono::seconds(5));
  }
  EXPECT_EQ(rig.labels(),
            (std::vector<std::string>{"Speaker 1", "Speaker 1", "Speaker 3", "Speaker 1"}));
  rig.session->pending_lines.with([](auto& q) { EXPECT_EQ(q.front()["label"], "Speaker 1"); });
  EXPECT_EQ(rig.journal.events_named("interview-speakers"),
            (std::vector<std::string>{R"({"names":{"Speaker 1":"Ann"},"meet":false})"}));
  EXPECT_TRUE(rig.journal.lines_with("relabel").empty());
}

TEST(PeopleList, ACallThatBeginsToStopSendsOneRelabel) {
  PeopleCall rig;
  // Sets the stop flag during the wait between the two requests, so the task wakes to a stopping
  // call and leaves out the second.
  rig.clock.on_step = [&] { rig.session->capture_stop->store(true); };
  rig.persons({{1, 0}});
  rig.change(call::MergedChange{2, 1});
  rig.run();
  ASSERT_TRUE(rig.wait_relabels(1));
  // The missing second request proves something only after the task has ended.
  rig.settle();
  EXPECT_EQ(rig.fake.requests_to("/api/interview/sessions/s-1/relabel").size(), 1u);
}

// However often the service refuses or fails, a call logs one line: the
// first failure's.
TEST(PeopleList, RelabelFailuresLogOneLinePerCall) {
  FakeReply slow = FakeReply::json(200, "{}");
  // Five times the 300 ms that the last row allows for the head, so its requests end without a
  // status and the log gives the client's error instead of an HTTP code.
  slow.delay = milliseconds(1500);
  struct Case {
    const char* what;
    std::vector<FakeReply> replies;
    RelabelLimits limits;
    std::size_t requests;
    const char* reason;
  } cases[] = {
      {"500 then 502", {FakeReply::json(500, "{}"), FakeReply::json(502, "{}")}, {}, 2, "HTTP 500"},
      {"two merges, all refused", {FakeReply::json(503, "")}, {}, 4, "HTTP 503"},
      {"no reply in time", {slow}, {milliseconds(300), milliseconds(300)}, 2, "timeout"},
  };
  for (const Case& c : cases) {
    // A new session for each row, since the flag that limits the log to one line belongs to the
    // session and is never reset here.
    PeopleCall rig(c.replies);
    rig.persons({{1, 0}});
    rig.change(call::MergedChange{2, 1});
    // One merge sends two requests, so the row that expects four needs a second merge.
    if (c.requests == 4) rig.change(call::MergedChange{3, 1});
    rig.run(c.limits);
    ASSERT_TRUE(rig.wait_relabels(c.requests)) << c.what;
    rig.settle();
    // The two merges may fail at the same time; the atomic exchange lets one of them write. Both
    // get 503, so the text is the same whichever is first.
    EXPECT_EQ(rig.journal.lines_with("relabel"),
              (std::vector<std::string>{std::string("[voice] server didn't relabel (") + c.reason +
                                        "); the lines keep their old label there"}))
        << c.what;
  }
}

}  // namespace
}  // namespace tv::assistant
