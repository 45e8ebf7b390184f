/*
 * Drives request_answer against a fake HTTP service, with a clock that moves only when something
 * sleeps on it. Each clock step calls AnswerCall::step, which plays the transcriber: it refreshes
 * sounds, runs scripted actions and turns pending words into lines some time after a finalize. The
 * waits before a request therefore have exact lengths, while the transfer takes real time and
 * shows as 0 ms in the log. The tests compare returned texts, log lines, page events and posted
 * bodies, and check that the in-progress flag is cleared.
 */
#include "assistant/suggested_answers.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "bridge/command_dispatch.h"
#include "call/server_contact.h"
#include "fake_service/fake_service.h"
#include "runtime/text.h"
#include "support/event_journal.h"
#include "support/page_call.h"
#include "support/stepping_clock.h"

namespace tv::assistant {
namespace {

using call::SpeakerSide;
using std::chrono::milliseconds;
using testing::FakeReply;
using testing::FakeService;
using Piece = FakeReply::Piece;
using testing::SteppingClock;

// A running call with fake live channels: a raised finalize is answered
// `finalize_after` later by turning each side's pending words into a final
// line; the script sets words and sounds at chosen instants.
struct AnswerCall {
  FakeService fake;
  SteppingClock clock;
  TaskPool pool{"answer-test", 2};
  testing::EventJournal journal;
  std::shared_ptr<call::CallSession> session = std::make_shared<call::CallSession>();
  std::shared_ptr<call::CallSoundTimes> sounds = std::make_shared<call::CallSoundTimes>();
  bool call_running = true;
  milliseconds finalize_after{200};
  int finalize_raises = 0;
  // How far finalize_signal has been handled; the gap to its current value is the number of new
  // raises.
  std::uint64_t finalize_seen = 0;
  // The instant of the last step: a finalize seen now was raised then, as
  // time moves only in steps.
  SteadyTime last_step{};
  // One entry for each raise not yet answered, holding the instant its words become lines.
  std::vector<SteadyTime> finalize_due;
  // An action is emptied when it runs, so its entry stays here but doesn't run again.
  std::vector<std::pair<SteadyTime, std::function<void()>>> script;
  // Them keeps making sound until this instant.
  std::optional<SteadyTime> them_speaks_until;
  std::shared_ptr<SuggestedAnswers> answers;

  // These limits pass in real time, since the stepping clock stands still during a transfer. They
  // are short so that the timeout cases end quickly, yet well below the 5000 ms delays those cases
  // use.
  explicit AnswerCall(AnswerLimits limits = {milliseconds(1500), milliseconds(600),
                                             milliseconds(600)}) {
    session->app = journal.app(clock, pool);
    session->id = "s-1";
    session->mode = "interview";
    session->api_base = fake.base_url();
    session->token = SecretText("tok-123");
    session->http = std::make_shared<const http::Client>(*call::call_http_client());
    session->self = session;
    session->connected_them = true;
    session->connected_you = true;
    // Set before the first step, because step() dates a finalize from the step before it.
    last_step = clock.now();
    // The callback and the look-up below both hold `this`, so an AnswerCall must stay where it was
    // built.
    clock.on_step = [this] { step(); };
    answers = std::make_shared<SuggestedAnswers>(AnswerParts{
        session->app, [this] { return call_running ? session : nullptr; }, sounds, limits});
    // The default reply is one delta and then the end of the body, which counts as a success
    // without a done event.
    answer_with({{Piece{milliseconds(0), "event: delta\ndata: {\"text\":\"Hi\"}\n\n"}}});
  }
  // Stops the tasks first. The journal and the session are declared after the pool, so they would
  // be destroyed before it while a task still used them.
  ~AnswerCall() { pool.shutdown(); }

  std::string path() const { return "/api/interview/sessions/s-1/answer"; }
  // With `hang` the body stays open after the last piece, so the client's limits or the call's end
  // must stop it.
  void answer_with(std::vector<Piece> pieces, bool hang = false, int status = 200) {
    fake.on("POST", path(), FakeReply::stream(status, std::move(pieces), hang));
  }
  void answer_with(FakeReply reply) { fake.on("POST", path(), std::move(reply)); }

  std::uint64_t now_ms() const { return call::now_unix_ms(clock); }
  // Sounds are stored in wall milliseconds, unlike lines, which carry the steady clock's time.
  void sound(SpeakerSide side, milliseconds ago) { sounds->of(side) = now_ms() - ago.count(); }
  void pending(SpeakerSide side, std::string words) {
    session->partial(side).with([&](std::string& p) { p = std::move(words); });
  }
  // Adds the line and counts it as heard, since request_answer reads both: the counter ends its
  // wait and the lines make up the request.
  void line(SpeakerSide side, std::string text, std::optional<std::string> label = std::nullopt) {
    session->recent_lines.with([&](auto& l) {
      l.push_back(call::TranscriptLine{std::move(text), std::move(label), side, clock.now()});
    });
    ++session->heard(side);
  }
  void at(milliseconds after, std::function<void()> fn) {
    script.emplace_back(clock.now() + after, std::move(fn));
  }

  // The order matters. Scripted words are set before finalizes are answered, so a finalize due at
  // this same step picks them up, and new raises are dated from last_step before it moves on. With
  // 50 ms steps, a raise at 0 is seen at 50, is due at 200 and becomes a line in the step at 200.
  void step() {
    const SteadyTime now = clock.now();
    if (them_speaks_until && now <= *them_speaks_until) sound(SpeakerSide::Them, milliseconds(0));
    // The action is taken out of its entry before it is called, so later steps find it empty and
    // pass over it.
    for (auto& [when, fn] : script)
      if (fn && when <= now) std::exchange(fn, nullptr)();
    // Counts the raises one by one, so two raised between steps are not taken for one.
    for (auto v = session->finalize_signal.value(); finalize_seen < v; ++finalize_seen) {
      ++finalize_raises;
      finalize_due.push_back(last_step + finalize_after);
    }
    last_step = now;
    // The predicate does the work as well as choosing what to erase. Words are swapped out of the
    // partial first, so line() runs outside its with() call, and white space alone adds no line.
    std::erase_if(finalize_due, [&](SteadyTime due) {
      if (due > now) return false;
      for (SpeakerSide side : {SpeakerSide::Them, SpeakerSide::You}) {
        std::string words;
        session->partial(side).with([&](std::string& p) { std::swap(words, p); });
        if (!text::trim_white_space(words).empty())
          line(side, std::string(text::trim_white_space(words)));
      }
      return true;
    });
  }

  Status ask(AnswerRequest r = {}) { return answers->request_answer(std::move(r)); }
  // One string for each event, its name and its JSON payload, so that a whole sequence can be
  // compared at once.
  std::vector<std::string> event_list() {
    std::vector<std::string> out;
    for (const auto& [e, p] : journal.events()) out.push_back(e + " " + p);
    return out;
  }
  bool logged(const std::string& line) { return journal.count_lines(line) > 0; }
  // Throws when fewer than i + 1 requests arrived, which fails the test.
  nlohmann::json sent_body(std::size_t i = 0) {
    return nlohmann::json::parse(fake.requests_to(path()).at(i).body);
  }
};

TEST(SuggestedAnswers, WithoutACallNothingIsEmitted) {
  AnswerCall c;
  c.call_running = false;
  Status r = c.ask({});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Start an interview first");
  // A typed question doesn't help without a call: the look-up comes before anything else.
  r = c.ask({std::nullopt, "q", "typed"});
  EXPECT_EQ(r.error(), "Start an interview first");
  EXPECT_TRUE(c.logged("[interview] answer requested (?) but no session is running"));
  EXPECT_TRUE(c.logged("[interview] answer requested (typed) but no session is running"));
  EXPECT_TRUE(c.journal.events().empty());
  EXPECT_TRUE(c.fake.requests().empty());
}

// The other side still speaking: the speaker wait runs while their sound
// stays new, then one finalize brings their last words, and the answer
// streams in order.
TEST(SuggestedAnswers, WaitsForTheSpeakerAndTheirLastWordsThenStreams) {
  AnswerCall c;
  // Appears among the recent lines but not in the target, which is made of the other side's words
  // here.
  c.line(SpeakerSide::You, "I am ready");
  // 300 ms is within the 400 ms that start the speaker wait.
  c.sound(SpeakerSide::Them, milliseconds(300));
  c.them_speaks_until = c.clock.now() + milliseconds(1000);
  c.pending(SpeakerSide::Them, "  tell me about yourself ");
  c.answer_with({{milliseconds(0), "event: delta\ndata: {\"text\":\"Hello\"}\n\n"},
                 {milliseconds(20),
                  "event: delta\ndata: {\"text\":\"\"}\n\nevent: delta\ndata: "
                  "{\"text\":\" there\"}\n\n"},
                 {milliseconds(20),
                  "event: done\ndata: {\"provider\":\"p\",\"first_token_ms\":12,\"model\":"
                  "\"m\",\"z\":{\"b\":1,\"a\":2}}\n\n"}});
  ASSERT_TRUE(c.ask({std::nullopt, std::nullopt, "button"}).ok());

  // Sound stops at 1000 ms and stays "new" (600 ms) until 1600 ms; the
  // first step after that ends the wait.
  EXPECT_TRUE(c.logged("[interview] waited 1650ms for the interviewer to finish speaking"));
  // The finalize raised at 1650 ms is answered at 1850 ms. The heard sum then goes from 1 to 2
  // with nothing of theirs pending, which ends the wait long before its 900 ms limit.
  EXPECT_TRUE(c.logged("[interview] waited 200ms for the newest words (in progress)"));
  EXPECT_EQ(c.finalize_raises, 1);
  EXPECT_TRUE(
      c.logged("[interview] answer requested (button), heard so far: them 1 / you 1 "
               "sentences"));
  // The empty delta is forwarded like the others, and the done data arrives with its keys sorted,
  // the nested ones too.
  EXPECT_EQ(
      c.event_list(),
      (std::vector<std::string>{
          R"(interview-answer-start {"question":"tell me about yourself","depth":"short"})",
          R"(interview-answer-delta "Hello")", R"(interview-answer-delta "")",
          R"(interview-answer-delta " there")",
          R"(interview-answer-done {"first_token_ms":12,"model":"m","provider":"p","z":{"a":2,"b":1}})"}));
  // The 0 ms values don't mean an instant reply: nothing sleeps on the stepping clock during the
  // transfer.
  EXPECT_TRUE(
      c.logged("[interview] answer (short): first words after 0ms, done in 0ms (server first "
               "token 12ms, p m)"));
  EXPECT_FALSE(c.session->answer_in_progress.load());

  const auto req = c.fake.requests_to(c.path()).at(0);
  EXPECT_EQ(req.header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(req.header("Accept"), "text/event-stream");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  // Compared as text, so the order of the keys and the null labels are pinned too.
  EXPECT_EQ(req.body,
            R"({"depth":"short","recent":[{"label":null,"speaker":"you","text":"I am ready"},)"
            R"({"label":null,"speaker":"them","text":"tell me about yourself"}],)"
            R"("target":"tell me about yourself"})");
}

// The waits, case by case: what starts them, how long they last and how
// many finalize requests they raise (never more than two).
TEST(SuggestedAnswers, TheWaitsBeforeTheRequest) {
  // wait_lines holds every wait the request may log, in order; an empty list means that it must
  // not wait at all.
  struct Case {
    std::string name;
    std::function<void(AnswerCall&)> set_up;
    std::optional<std::string> question;
    std::vector<std::string> wait_lines;
    int raises;
  };
  const std::vector<Case> cases = {
      {"them's sound 500 ms old: no speaker wait, but the newest-words wait",
       [](AnswerCall& c) {
         // An earlier line keeps the request from ending as "nothing heard", so the case is about
         // the waits alone.
         c.line(SpeakerSide::Them, "earlier");
         // 500 ms is too old to start the speaker wait (400 ms) but recent enough for the
         // newest-words wait (2500 ms). No words come, so that wait runs its full 3000 ms.
         c.sound(SpeakerSide::Them, milliseconds(500));
       },
       std::nullopt,
       {"[interview] waited 3000ms for the newest words (sound, no words yet)"},
       1},
      {"words begin during the wait: a second finalize, and their line ends it",
       [](AnswerCall& c) {
         c.line(SpeakerSide::Them, "earlier");
         // The user's own sound, 2000 ms old, is enough to start the newest-words wait, though not
         // the speaker wait.
         c.sound(SpeakerSide::You, milliseconds(2000));
         // The finalize raised at 0 finds no words at 200 ms. The words of 500 ms cause a second
         // one, which is answered at 700 ms and ends the wait there. The captured reference names
         // the loop's object, so it stays valid after set_up returns.
         c.at(milliseconds(500), [&c] { c.pending(SpeakerSide::Them, "and why"); });
       },
       std::nullopt,
       {"[interview] waited 700ms for the newest words (sound, no words yet)"},
       2},
      {"words pending: at most 900 ms, no second finalize",
       [](AnswerCall& c) {
         // Longer than the wait, so the words stay pending and the 900 ms limit is what ends it.
         c.finalize_after = milliseconds(5000);
         c.pending(SpeakerSide::You, "um");
       },
       std::nullopt,
       {"[interview] waited 900ms for the newest words (in progress)"},
       1},
      {"them speaking for longer than 2.5 s: the speaker wait stops at 2.5 s",
       [](AnswerCall& c) {
         c.line(SpeakerSide::Them, "earlier");
         c.sound(SpeakerSide::Them, milliseconds(0));
         // They go on past both waits, which add up to 5500 ms, so the sound is still new when the
         // second wait begins.
         c.them_speaks_until = c.clock.now() + milliseconds(10'000);
       },
       std::nullopt,
       {"[interview] waited 2500ms for the interviewer to finish speaking",
        "[interview] waited 3000ms for the newest words (sound, no words yet)"},
       1},
      {"no sound for 2.5 s and nothing pending: no wait at all",
       [](AnswerCall& c) {
         c.line(SpeakerSide::Them, "earlier");
         // One millisecond past the 2500 ms that count as recent.
         c.sound(SpeakerSide::Them, milliseconds(2501));
       },
       std::nullopt,
       {},
       0},
      {"a typed question while them speaks: no wait, no finalize",
       [](AnswerCall& c) {
         // Sound and pending words would each start a wait if the question weren't typed.
         c.sound(SpeakerSide::Them, milliseconds(0));
         c.pending(SpeakerSide::Them, "still talking");
       },
       "what now?",
       {},
       0},
  };
  for (const auto& k : cases) {
    // A fresh call for each case, so no sound, line or earlier request carries over.
    AnswerCall c;
    k.set_up(c);
    const Status r = c.ask({std::nullopt, k.question, std::nullopt});
    EXPECT_TRUE(r.ok()) << k.name << ": " << (r.ok() ? "" : r.error());
    std::vector<std::string> waits;
    // Collects every wait line, so an unexpected extra wait fails the case as well.
    for (const auto& l : c.journal.lines())
      if (l.starts_with("[interview] waited")) waits.push_back(l);
    EXPECT_EQ(waits, k.wait_lines) << k.name;
    EXPECT_EQ(c.finalize_raises, k.raises) << k.name;
    EXPECT_FALSE(c.session->answer_in_progress.load()) << k.name;
  }
}

TEST(SuggestedAnswers, ATypedQuestionIsSentWholeAndCut) {
  AnswerCall c;
  // 4010 characters in 4011 bytes, as the last character takes two. Keeping the last 4000
  // characters drops exactly the ten x; a cut counted in bytes would also lose one y.
  const std::string long_q = std::string(10, 'x') + std::string(3999, 'y') + "\xC3\xA9";
  ASSERT_TRUE(c.ask({"deep", long_q, "typed"}).ok());
  EXPECT_TRUE(
      c.logged("[interview] answer requested (typed, typed question), heard so far: them "
               "0 / you 0 sentences"));
  const auto start = c.journal.events_named("interview-answer-start").at(0);
  // The page is shown the whole question, including the part that isn't posted.
  EXPECT_EQ(nlohmann::json::parse(start)["question"], long_q);
  const auto body = c.sent_body();
  EXPECT_EQ(body["depth"], "deep");
  EXPECT_EQ(body["question"], std::string(3999, 'y') + "\xC3\xA9");
  EXPECT_FALSE(body.contains("target"));
  // With nothing heard the key is still sent, as an empty array.
  EXPECT_EQ(body["recent"], nlohmann::json::array());

  // An empty typed question is still a typed question.
  AnswerCall e;
  ASSERT_TRUE(e.ask({std::nullopt, "", std::nullopt}).ok());
  // The key is present though its text is empty, whereas an empty target is left out.
  EXPECT_EQ(e.sent_body()["question"], "");
  EXPECT_FALSE(e.sent_body().contains("target"));
}

TEST(SuggestedAnswers, TheLastTwelveLinesGoOut) {
  AnswerCall c;
  for (int i = 1; i <= 12; ++i) c.line(SpeakerSide::You, "line " + std::to_string(i), "Me");
  c.pending(SpeakerSide::Them, "thirteen");  // the snapshot's 13th entry
  // Far beyond the 900 ms wait, so the words are still pending when the snapshot is taken.
  c.finalize_after = milliseconds(100'000);
  ASSERT_TRUE(c.ask({}).ok());
  const auto recent = c.sent_body()["recent"];
  ASSERT_EQ(recent.size(), 12u);
  EXPECT_EQ(recent[0], (nlohmann::json{{"label", "Me"}, {"speaker", "you"}, {"text", "line 2"}}));
  EXPECT_EQ(recent[11]["text"], "thirteen");
  EXPECT_EQ(recent[11]["speaker"], "them");
}

TEST(SuggestedAnswers, NothingHeardAndStillConnecting) {
  for (bool connected : {true, false}) {
    AnswerCall c;
    // Only one side is ever disconnected here, which is enough for the connecting text.
    c.session->connected_you = connected;
    const Status r = c.ask({});
    const std::string text =
        connected
            ? "Nothing heard yet. Talvoruna listens to your computer's sound (the call) and your "
              "mic — "
              "play the call or speak, then press Super+Enter. Or type the question."
            : "Still connecting to live transcription — this can take a few seconds on a slow "
              "connection. Try Super+Enter again in a moment, or type the question.";
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), text);
    // Exactly a start with an empty question and then the error.
    EXPECT_EQ(c.event_list(),
              (std::vector<std::string>{R"(interview-answer-start {"question":"","depth":"short"})",
                                        "interview-answer-error " + nlohmann::json(text).dump()}));
    EXPECT_TRUE(c.logged(std::string("[interview] answer requested (?), heard so far: them 0 / "
                                     "you 0 sentences") +
                         (connected ? "" : ", transcription still connecting")));
    EXPECT_FALSE(c.session->answer_in_progress.load());
    EXPECT_FALSE(c.session->last_answer_request.copy()) << "the one-at-a-time step never ran";
    EXPECT_TRUE(c.fake.requests().empty());
  }
}

TEST(SuggestedAnswers, OneAtATime) {
  AnswerCall c;
  // No sound and no pending words, so neither request enters a wait and the two threads don't step
  // the shared clock.
  c.line(SpeakerSide::Them, "first question");
  // The first answer streams until the test lets it end.
  c.answer_with({{milliseconds(0), "event: delta\ndata: {\"text\":\"A\"}\n\n"}}, true);
  AnswerCall* cp = &c;
  std::thread first([cp] {
    const Status r = cp->ask({});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "The answer took too long. Try Super+Enter again.");
  });
  // The first delta proves that the other thread holds the flag, so the next request is certain to
  // find it taken.
  ASSERT_TRUE(c.journal.wait_event("interview-answer-delta"));
  const auto events_before = c.journal.events().size();
  // A dropped request returns success, so the log line and the unchanged counts are what show that
  // it was dropped.
  ASSERT_TRUE(c.ask({"deep", std::nullopt, "button"}).ok());
  EXPECT_TRUE(c.logged("[interview] answer requested while one is still in progress — ignored"));
  EXPECT_EQ(c.journal.events().size(), events_before) << "the dropped request emits nothing";
  EXPECT_EQ(c.fake.requests_to(c.path()).size(), 1u);
  first.join();  // the first stream stalls out at its (shortened) limit
  EXPECT_FALSE(c.session->answer_in_progress.load());
  // The next request is admitted.
  c.answer_with({{milliseconds(0), "event: delta\ndata: {\"text\":\"B\"}\n\n"}});
  c.line(SpeakerSide::Them, "second question");
  ASSERT_TRUE(c.ask({}).ok());
  EXPECT_EQ(c.fake.requests_to(c.path()).size(), 2u);
}

// An answer stream that never ends (a delta every 20 ms, for far longer than
// any test runs) stops as soon as the call ends: the request returns without
// a failure, nothing more reaches the island, and the log says why.
TEST(SuggestedAnswers, AnEndlessAnswerEndsWithTheCall) {
  AnswerCall c;
  const std::string delta = "event: delta\ndata: {\"text\":\"x\"}\n\n";
  std::vector<Piece> pieces{{milliseconds(0), delta}};
  // The call ends just before the second delta goes out.
  pieces.push_back({milliseconds(20), delta, [&c] { c.session->capture_stop->store(true); }});
  // About 60 s of deltas. At 20 ms apart they stay far below the 600 ms limit between chunks, so
  // no timeout can end the stream in place of the call's end.
  for (int i = 0; i < 3000; ++i) pieces.push_back({milliseconds(20), delta});
  c.answer_with(std::move(pieces), true);
  // A typed question skips the waits and needs no line heard.
  const Status r = c.ask({std::nullopt, "what next?", "typed"});
  EXPECT_TRUE(r.ok()) << r.error();
  std::size_t deltas = 0;
  for (const auto& [e, p] : c.journal.events()) {
    EXPECT_NE(e, "interview-answer-error") << p;
    EXPECT_NE(e, "interview-answer-done") << p;
    if (e == "interview-answer-delta") ++deltas;
  }
  // The stop reaches the transfer within one of its 20 ms watches, so at
  // most a few deltas already on their way come after it.
  EXPECT_GE(deltas, 1u);
  // A loose bound, as the real timing varies; it is still far below the roughly 3000 deltas on
  // offer.
  EXPECT_LT(deltas, 100u);
  EXPECT_EQ(c.journal.lines_with("[interview] answer ended with the call after").size(), 1u);
  EXPECT_FALSE(c.session->answer_in_progress.load());
}

TEST(SuggestedAnswers, HeardButNoWordsOnlyForAShortRequest) {
  AnswerCall c;
  c.line(SpeakerSide::Them, "first question");
  ASSERT_TRUE(c.ask({}).ok());
  c.clock.sleep_for(milliseconds(5000), {});
  // The first request was at 0 and it is now 5000 ms, so this sound falls at 2400 ms, after that
  // request. Being more than 2500 ms old, it starts no wait that would move the clock.
  c.sound(SpeakerSide::Them, milliseconds(2600));  // since the last request, no new line
  const Status r = c.ask({});
  const std::string text =
      "I heard them but didn't catch the question yet — press Super+Enter again in a moment, or "
      "type it.";
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), text);
  EXPECT_TRUE(c.logged(
      "[interview] heard the interviewer since the last answer but no words came through"));
  auto events = c.event_list();
  // The first answer's events come earlier in the journal, so only the last two belong to this
  // request.
  EXPECT_EQ(std::vector<std::string>(events.end() - 2, events.end()),
            (std::vector<std::string>{R"(interview-answer-start {"question":"","depth":"short"})",
                                      "interview-answer-error " + nlohmann::json(text).dump()}));
  EXPECT_FALSE(c.session->answer_in_progress.load());
  // Still one: the hint is given without contacting the service.
  EXPECT_EQ(c.fake.requests_to(c.path()).size(), 1u);
  // It stays the latest request; a deep one goes ahead, and so does a short
  // one while them has words pending.
  ASSERT_TRUE(c.ask({"deep", std::nullopt, std::nullopt}).ok());
  EXPECT_EQ(c.fake.requests_to(c.path()).size(), 2u);
  c.sound(SpeakerSide::Them, milliseconds(2600));
  c.pending(SpeakerSide::Them, "so");
  // Keeps "so" pending through the whole 900 ms wait, so the request goes out with unfinished
  // words.
  c.finalize_after = milliseconds(100'000);
  ASSERT_TRUE(c.ask({}).ok());
  EXPECT_EQ(c.fake.requests_to(c.path()).size(), 3u);
}

// Every way a request or its stream fails: the exact text, the log lines,
// the events, and the flag cleared.
TEST(SuggestedAnswers, TheFailureTable) {
  const std::string timeout = "The answer took too long. Try Super+Enter again.";
  const std::string delta = "event: delta\ndata: {\"text\":\"A\"}\n\n";
  FakeReply head_late = FakeReply::stream(200, {{milliseconds(0), delta}});
  // Holds back even the response head, beyond the 1500 ms limit, unlike the "no first bytes" case,
  // where the head arrives and the body is late.
  head_late.delay = milliseconds(5000);
  FakeReply cut = FakeReply::json(200, delta + delta + delta);
  cut.content_type = "text/event-stream";
  // One whole event and three bytes of the next: the page gets a single delta before the body
  // breaks.
  cut.cut_body_after = delta.size() + 3;
  // One row for each way a reply can go. `lines` must all be in the log, which may hold others,
  // while `events` must match exactly.
  struct Case {
    std::string name;
    std::optional<FakeReply> reply;  // none: nobody listens
    std::string text;                // empty with `ok`
    std::vector<std::string> lines;
    std::vector<std::string> events;  // after the start event
    bool ok = false;
    // Selects the wording of the timeout text.
    std::string mode = "interview";
  };
  const std::string err = "interview-answer-error ";
  auto q = [](const std::string& t) { return nlohmann::json(t).dump(); };
  const std::vector<Case> cases = {
      {"no reply",
       head_late,
       timeout,
       {"[interview] answer timed out (no reply) after 0ms"},
       {err + q(timeout)}},
      {"no reply in a meeting",
       head_late,
       "The answer took too long. Try again.",
       {"[interview] answer timed out (no reply) after 0ms"},
       {err + q("The answer took too long. Try again.")},
       false,
       "meeting"},
      {"request failed",
       std::nullopt,
       "Couldn't reach Talvoruna — check your connection and try again. The call is still being "
       "recorded on this computer.",
       {"[interview] answer request failed after 0ms: connect"},
       {err + q("Couldn't reach Talvoruna — check your connection and try again. The call is "
                "still being recorded on this computer.")}},
      {"401",
       FakeReply::json(401, "{}"),
       "You're signed out, so the call is ending. The recording is kept on this computer.",
       {"[interview] answer failed: HTTP 401", "[interview] ending the call: signed-out"},
       {R"(interview-stopping "signed-out")", err + q("You're signed out, so the call is ending. "
                                                      "The recording is kept on this computer.")}},
      {"404",
       FakeReply::json(404, R"({"detail":"x"})"),
       "This call is no longer on Talvoruna's side, so it's ending. The recording is kept on "
       "this computer.",
       {"[interview] answer failed: HTTP 404", "[interview] ending the call: session-gone"},
       {R"(interview-stopping "session-gone")",
        err + q("This call is no longer on Talvoruna's side, so it's ending. The recording is "
                "kept on this computer.")}},
      {"410",
       FakeReply::json(410, ""),
       "This call is no longer on Talvoruna's side, so it's ending. The recording is kept on "
       "this computer.",
       {"[interview] answer failed: HTTP 410"},
       {R"(interview-stopping "session-gone")",
        err + q("This call is no longer on Talvoruna's side, so it's ending. The recording is "
                "kept on this computer.")}},
      {"500 with a detail",
       FakeReply::json(500, R"({"detail":"x"})"),
       "x",
       {"[interview] answer failed: HTTP 500", "[interview] answer failed after 0ms: x"},
       {err + q("x")}},
      {"500 with an empty detail",
       FakeReply::json(500, R"({"detail":""})"),
       "",
       {"[interview] answer failed: HTTP 500"},
       {err + q("")}},
      {"502 not JSON",
       FakeReply::json(502, "<html>"),
       "server answered 502",
       {"[interview] answer failed: HTTP 502"},
       {err + q("server answered 502")}},
      {"a refusal body that never ends",
       FakeReply::stream(500, {{milliseconds(0), R"({"detail":"x")"}}, true),
       "server answered 500",
       {"[interview] answer failed: HTTP 500"},
       {err + q("server answered 500")}},
      {"no first bytes",
       FakeReply::stream(200, {{milliseconds(5000), delta}}),
       timeout,
       {"[interview] answer timed out (no first bytes) after 0ms"},
       {err + q(timeout)}},
      {"stalled mid-answer",
       FakeReply::stream(200, {{milliseconds(0), delta + delta}}, true),
       timeout,
       {"[interview] answer timed out (stalled mid-answer) after 0ms"},
       {R"(interview-answer-delta "A")", R"(interview-answer-delta "A")", err + q(timeout)}},
      {"done, then the body stays open",
       FakeReply::stream(200, {{milliseconds(0), "event: done\ndata: oops\n\n"}}, true),
       timeout,
       {"[interview] answer timed out (stalled mid-answer) after 0ms"},
       {"interview-answer-done null", err + q(timeout)}},
      {"an error event after deltas",
       FakeReply::stream(200, {{milliseconds(0), delta +
                                                     "event: error\ndata: {\"message\":\"m\"}"
                                                     "\n\n" +
                                                     delta}}),
       "m",
       {"[interview] answer failed after 0ms: m"},
       {R"(interview-answer-delta "A")", err + q("m")}},
      {"an error event that is not JSON",
       FakeReply::stream(200, {{milliseconds(0), "event: error\ndata: boom\n\n"}}),
       "the answer failed",
       {},
       {err + q("the answer failed")}},
      {"the body breaks", cut, "", {}, {R"(interview-answer-delta "A")"}},
      {"the body ends without done",
       FakeReply::stream(200, {{milliseconds(0), delta}}),
       "",
       {"[interview] answer (short): first words after 0ms, done in 0ms ()"},
       {R"(interview-answer-delta "A")"},
       true},
  };
  for (const auto& k : cases) {
    AnswerCall c;
    c.session->mode = k.mode;
    // Gives each case the same target. Without sound or pending words no wait runs, so the times
    // in the log stay at 0 ms.
    c.line(SpeakerSide::Them, "a question");
    if (k.reply) {
      c.answer_with(*k.reply);
    } else {
      // Destroyed at the end of this block, so its address no longer has a listener when the
      // request is made.
      FakeService gone;
      c.session->api_base = gone.base_url();
    }
    const Status r = c.ask({});
    EXPECT_EQ(r.ok(), k.ok) << k.name;
    // The error text of a broken body comes from the HTTP client, so the test checks its place and
    // that it isn't empty, not its wording.
    if (k.name == "the body breaks") {
      ASSERT_FALSE(r.ok());
      bool broke = false;
      for (const auto& l : c.journal.lines())
        broke |= l.starts_with("[interview] answer stream broke after 0ms: body");
      EXPECT_TRUE(broke) << k.name;
      EXPECT_FALSE(r.error().empty());
    } else if (!k.ok) {
      EXPECT_EQ(r.error(), k.text) << k.name;
      // The error returned to the caller and the one in the log must carry the same text.
      EXPECT_TRUE(c.logged("[interview] answer failed after 0ms: " + k.text)) << k.name;
    }
    for (const auto& l : k.lines) EXPECT_TRUE(c.logged(l)) << k.name << ": " << l;
    auto events = c.event_list();
    ASSERT_FALSE(events.empty()) << k.name;
    EXPECT_EQ(events[0], R"(interview-answer-start {"question":"a question","depth":"short"})")
        << k.name;
    events.erase(events.begin());
    if (k.name == "the body breaks") {
      // One delta and one error. The error is checked by its start and removed, leaving the delta
      // for the common comparison below.
      ASSERT_EQ(events.size(), 2u);
      EXPECT_TRUE(events[1].starts_with(err));
      events.pop_back();
    }
    EXPECT_EQ(events, k.events) << k.name;
    EXPECT_FALSE(c.session->answer_in_progress.load()) << k.name;
  }
}

TEST(SuggestedAnswers, TheCommandAndTheAnswerKeys) {
  AnswerCall c;
  c.line(SpeakerSide::Them, "a question");
  bridge::CommandRegistry registry;
  // The subsystem is a temporary, gone after this statement; the registered command goes on
  // working through its own shared pointer.
  AssistantSubsystem(c.answers).register_commands(registry);
  // Gives the reply's JSON text, or the error text behind "error: ".
  auto call = [&](const std::string& args) {
    auto r = testing::call_as_page(registry, c.pool, "interview_answer", args, "island");
    return r ? *r : "error: " + r.error();
  };
  // The empty Status of a success reaches the page as null.
  EXPECT_EQ(call("{}"), "null");
  EXPECT_EQ(c.sent_body()["depth"], "short");
  EXPECT_TRUE(c.call_running);
  const std::string before = std::to_string(c.journal.events().size());
  // Refused while the arguments are read, so request_answer doesn't run and the number of events
  // stays the same.
  EXPECT_TRUE(call(R"({"depth":5})").starts_with("error: ")) << "the argument's type";
  EXPECT_EQ(std::to_string(c.journal.events().size()), before);
  c.call_running = false;
  EXPECT_EQ(call("{}"), "error: Start an interview first");

  // Win+Shift+Enter: the same request from a task of its own, logged as
  // the shortcut's.
  c.call_running = true;
  // Moves the clock so that the new line is later than the last request. That makes it alone the
  // target, without the first question.
  c.clock.sleep_for(milliseconds(10), {});
  c.line(SpeakerSide::Them, "another question");
  c.answers->run_shortcut_answer("deep");
  // The answer runs on the pool, so the test waits for its closing log line, which comes after the
  // request was sent and its events went out.
  ASSERT_TRUE(
      c.journal.wait_line("[interview] answer (deep): first words after 0ms, done in 0ms ()"));
  EXPECT_TRUE(
      c.logged("[interview] answer requested (shortcut), heard so far: them 2 / you 0 sentences"));
  EXPECT_EQ(c.sent_body(1)["depth"], "deep");
  EXPECT_EQ(c.sent_body(1)["target"], "another question");
}

}  // namespace
}  // namespace tv::assistant
