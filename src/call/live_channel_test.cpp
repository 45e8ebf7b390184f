// The live transcription channel of a call against the fake service (keys)
// and the fake real-time server on 127.0.0.1: configuration frames, keys,
// tokens to lines, refusals and quick closes with their pauses and notices,
// the stop reaching every wait, and replies the channel must not act on.
#include "call/live_channel.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <thread>

#include "call/channel_config.h"
#include "call/server_contact.h"
#include "call/token_replies.h"
#include "fake_service/fake_service.h"
#include "fake_soniox/fake_soniox.h"
#include "runtime/threads.h"
#include "support/event_journal.h"
#include "support/x_session.h"

namespace tv::call {
namespace {

using namespace std::chrono_literals;
using json::Json;
using testing::FakeReply;
using testing::FakeService;
using testing::FakeSoniox;
using testing::HostileScripts;
using testing::SonioxScript;

constexpr const char* kSignInToken = "sign-in-token-0123";

// Events and log lines of the app, and the tasks it started: threads of the
// clock's group, joined at the end.
struct Recorder {
  testing::EventJournal journal;
  std::optional<testing::TaskThreads> tasks;

  CallApp app(ManualClock& clock) {
    tasks.emplace(&clock.group());
    return journal.app(clock, tasks->spawn());
  }
  void join() {
    if (tasks) tasks->join();
  }
  std::vector<std::string> payloads(const std::string& event) {
    return journal.events_named(event);
  }
  std::vector<std::string> lines_with(const std::string& part) { return journal.lines_with(part); }
  // No key and no sign-in token in any log line or event.
  void expect_no_secrets() {
    for (const auto& l : journal.lines()) {
      EXPECT_EQ(l.find("key-"), std::string::npos) << l;
      EXPECT_EQ(l.find(kSignInToken), std::string::npos) << l;
    }
    for (const auto& [e, p] : journal.events()) {
      EXPECT_EQ(p.find("key-"), std::string::npos) << e << p;
      EXPECT_EQ(p.find(kSignInToken), std::string::npos) << e << p;
    }
  }
};

// The line sender and the stop as the channel reaches them.
struct QuietTasks : CallTasks {
  std::atomic<int> stops{0};
  void run_transcription_channel(CallApp, std::shared_ptr<CallSession>, SpeakerSide,
                                 AudioQueueReceiver) override {}
  void run_heartbeat(std::shared_ptr<CallSession>) override {}
  void run_line_sender(std::shared_ptr<CallSession>) override {}  // lines stay queued
  void stop_call_session(CallApp, CallStopRequest) override { ++stops; }
};

// Records each pause and returns at once; `after` decides what follows.
struct RecordedPauses : RetryPauses {
  std::mutex mu;
  std::vector<std::chrono::milliseconds> seen;
  std::function<void(std::size_t count)> after;
  void pause(std::chrono::milliseconds d, const std::atomic<bool>&) override {
    std::size_t n;
    {
      std::lock_guard lock(mu);
      seen.push_back(d);
      n = seen.size();
    }
    if (after) after(n);
  }
  std::vector<std::chrono::milliseconds> all() {
    std::lock_guard lock(mu);
    return seen;
  }
};

// A numbered key for each request: "key-1", "key-2", ...
void serve_numbered_keys(FakeService& service) {
  auto n = std::make_shared<std::atomic<int>>(0);
  service.on("POST", "/api/soniox/temp-key", [n](const testing::RecordedRequest&) {
    return FakeReply::json(200, R"({"data":{"api_key":"key-)" + std::to_string(++*n) + R"("}})");
  });
}

// One call's channels on virtual time: the clock stands still while the
// test looks at what the fake servers did, and runs (run_for, or to the
// channels' end at a stop) only when the test says so.
struct Call {
  ManualClock clock;
  Recorder rec;
  std::shared_ptr<QuietTasks> tasks = std::make_shared<QuietTasks>();
  std::shared_ptr<CallSession> session = std::make_shared<CallSession>();
  std::shared_ptr<RecordedPauses> pauses = std::make_shared<RecordedPauses>();
  AudioQueueSender them_send, you_send;
  AudioQueueReceiver them_recv, you_recv;
  std::vector<std::jthread> channels;
  std::atomic<std::size_t> ended{0};

  Call(const std::string& api_base, std::string mode) {
    session->app = rec.app(clock);
    session->id = "sess_42";
    session->mode = std::move(mode);
    session->api_base = api_base;
    session->token = SecretText(std::string(kSignInToken));
    auto http = call_http_client();
    EXPECT_TRUE(http);
    session->http = std::make_shared<const http::Client>(std::move(*http));
    session->start_instant = clock.now() - 5s;
    session->stt_context = Json{{"terms", Json::array({"Talvoruna"})}};
    session->tasks = tasks;
    session->self = session;
    std::tie(them_send, them_recv) = make_call_audio_queue();
    std::tie(you_send, you_recv) = make_call_audio_queue();
  }
  ~Call() { stop(); }

  LiveChannelDeps deps(const FakeSoniox& soniox) {
    LiveChannelDeps d;
    d.keys = std::make_shared<ServiceSttKeys>();
    d.url = soniox.url();
    d.ca_pem = soniox.ca_pem();
    d.pauses = pauses;
    return d;
  }
  void start(const LiveChannelDeps& deps, SpeakerSide side) {
    auto tasks_ = std::make_shared<LiveChannelTasks>(deps);
    AudioQueueReceiver recv = std::move(side == SpeakerSide::Them ? them_recv : you_recv);
    ActivityGroup::Member member(&clock.group());
    channels.push_back(
        spawn_named("test-channel", [this, tasks_, app = session->app, s = session, side,
                                     r = std::move(recv)](std::stop_token) mutable {
          tasks_->run_transcription_channel(app, s, side, std::move(r));
          ++ended;
        }));
  }
  void stop() {
    session->capture_stop->store(true);
    join();
  }
  // Waits, the clock standing still, until the call's stop is raised (by a
  // pause the test scripted): until then each connection lasts no time.
  void wait_for_stop() {
    EXPECT_TRUE(testing::wait_until([&] { return session->capture_stop->load(); },
                                    std::chrono::milliseconds(30s), 2ms));
  }
  // Lets time run until every channel has ended, then joins them.
  void join() {
    // The tasks the channels started (a line's echo wait) end on the clock too.
    EXPECT_TRUE(clock.run_until([&] {
      return ended.load() == channels.size() && (!rec.tasks || rec.tasks->running() == 0);
    }));
    channels.clear();
    ended = 0;
    rec.join();
  }
  std::vector<Json> queued_lines() {
    return session->pending_lines.with(
        [](std::deque<Json>& q) { return std::vector<Json>(q.begin(), q.end()); });
  }
};

// Waits, real time and bounded, for what the fake servers' threads do: the
// clock stays where it is.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10s) {
  return testing::wait_until(cond, limit, 2ms);
}

TEST(CallSttConfig, FramesPerSideModeAndContext) {
  const std::string head = R"({"audio_format":"pcm_s16le","client_reference_id":"interview-s1-)";
  const std::string tail =
      R"("language_hints":["en"],"model":"stt-rt-v5","num_channels":1,"sample_rate":16000})";
  const Json ctx = Json{{"terms", Json::array({"b", "a"})}, {"general", "x"}};
  struct Case {
    SpeakerSide side;
    const char* mode;
    Json context;
    std::string expected;
  };
  const Case cases[] = {
      {SpeakerSide::Them, "meeting", ctx,
       head +
           R"(them","context":{"terms":["b","a"],"general":"x"},"enable_endpoint_detection":true,"enable_speaker_diarization":true,)" +
           tail},
      {SpeakerSide::You, "meeting", ctx,
       head +
           R"(you","context":{"terms":["b","a"],"general":"x"},"enable_endpoint_detection":true,)" +
           tail},
      {SpeakerSide::Them, "sales", Json::object(),
       head +
           R"(them","context":{},"enable_endpoint_detection":true,"enable_speaker_diarization":true,)" +
           tail},
      {SpeakerSide::Them, "interview", nullptr,
       head + R"(them","enable_endpoint_detection":true,)" + tail},
      {SpeakerSide::Them, "coding", Json::array({1}),
       head + R"(them","enable_endpoint_detection":true,)" + tail},
      {SpeakerSide::You, "interview", "text",
       head + R"(you","enable_endpoint_detection":true,)" + tail},
  };
  for (const auto& c : cases)
    EXPECT_EQ(build_call_stt_config("s1", c.side, c.mode, c.context), c.expected) << c.mode;
}

TEST(CallSttConfig, TimeMapRuns) {
  struct Case {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> chunks;  // (call ms, samples)
    std::vector<TrackRun> runs;
  };
  const Case cases[] = {
      {{{1000, 1600}}, {{0, 16000, 1600}}},
      // 100 ms later exactly: one run.
      {{{1000, 1600}, {1100, 1600}}, {{0, 16000, 3200}}},
      // 2 ms (32 samples) late still extends the run; 33 samples do not
      // fit whole milliseconds, so 3 ms late starts a new one.
      {{{1000, 1600}, {1102, 1600}}, {{0, 16000, 3200}}},
      {{{1000, 1600}, {1103, 1600}}, {{0, 16000, 1600}, {1600, 17648, 1600}}},
      // A jump back starts a run too.
      {{{1000, 1600}, {900, 1600}}, {{0, 16000, 1600}, {1600, 14400, 1600}}},
  };
  for (const auto& c : cases) {
    std::vector<TrackRun> map;
    for (const auto& [ms, n] : c.chunks) extend_time_map(map, ms, n);
    ASSERT_EQ(map.size(), c.runs.size());
    for (std::size_t i = 0; i < map.size(); ++i) {
      EXPECT_EQ(map[i].stream_start, c.runs[i].stream_start);
      EXPECT_EQ(map[i].track_start, c.runs[i].track_start);
      EXPECT_EQ(map[i].length, c.runs[i].length);
    }
  }
}

TEST(CallSttKeys, ReplyClassification) {
  auto reply = [](http::Outcome o, int status, std::string body,
                  http::Reply::Failure f = http::Reply::Failure::None) {
    http::Reply r;
    r.outcome = o;
    r.status = status;
    r.body = std::move(body);
    r.failure = f;
    return r;
  };
  using O = http::Outcome;
  struct Case {
    http::Reply reply;
    std::string expected;  // "key:..", "offline:..", "refused:status detail"
  };
  const Case cases[] = {
      {reply(O::Complete, 200, R"({"data":{"api_key":"k"}})"), "key:k"},
      {reply(O::Complete, 200, R"({"data":{"api_key":""}})"), "key:"},
      {reply(O::Complete, 201, R"({"data":{}})"), "refused:200 no transcription key in the reply."},
      {reply(O::Complete, 204, ""), "refused:200 no transcription key in the reply."},
      {reply(O::Complete, 503, R"({"detail":"busy"})"), "offline:HTTP 503"},
      {reply(O::Complete, 500, ""), "offline:HTTP 500"},
      {reply(O::Complete, 404, "<html>"), "refused:404 live transcription unavailable"},
      {reply(O::Complete, 403, R"({"detail":"Plan limit reached."})"),
       "refused:403 Plan limit reached."},
      {reply(O::Complete, 429, R"({"detail":7})"), "refused:429 live transcription unavailable"},
      {reply(O::Complete, 401, R"({"detail":"expired"})"), "refused:401 expired"},
      {reply(O::NoReply, 0, "", http::Reply::Failure::Timeout), "offline:timeout"},
      {reply(O::NoReply, 0, "", http::Reply::Failure::Connect), "offline:connect"},
      {reply(O::BadBody, 200, "{", http::Reply::Failure::Body), "offline:body"},
  };
  for (const auto& c : cases) {
    const SttKeyOutcome out = classify_key_reply(c.reply);
    std::string got;
    if (auto* k = std::get_if<SttKeyGot>(&out)) got = "key:" + k->key.copy();
    if (auto* o = std::get_if<SttKeyOffline>(&out)) got = "offline:" + o->reason;
    if (auto* r = std::get_if<SttKeyRefused>(&out))
      got = "refused:" + std::to_string(r->status) + " " + r->detail;
    EXPECT_EQ(got, c.expected) << c.reply.status << " " << c.reply.body;
  }
}

TEST(CallChannel, ExactConfigFramesOfBothSidesInAMeetingAndAnInterview) {
  FakeService service;
  serve_numbered_keys(service);
  FakeSoniox soniox;
  for (const std::string mode : {"meeting", "interview"}) {
    Call call(service.base_url(), mode);
    const auto before = soniox.connections().size();
    call.start(call.deps(soniox), SpeakerSide::Them);
    ASSERT_TRUE(soniox.wait_for(before, 1));
    call.start(call.deps(soniox), SpeakerSide::You);
    ASSERT_TRUE(soniox.wait_for(before + 1, 1));
    call.stop();
    std::map<std::string, std::string> first_frames;
    for (std::size_t i = before; i < soniox.connections().size(); ++i) {
      const auto c = soniox.connections()[i];
      ASSERT_FALSE(c.frames.empty());
      EXPECT_TRUE(c.frames[0].text);
      EXPECT_EQ(c.target, "/transcribe-websocket");
      const std::string side = Json::parse(c.frames[0].data)["client_reference_id"];
      first_frames[side] = c.frames[0].data;
      // The key travels in the handshake only.
      EXPECT_EQ(c.header("Authorization").rfind("Bearer key-", 0), 0u);
      EXPECT_EQ(c.frames[0].data.find("key-"), std::string::npos);
    }
    const std::string ctx = R"("context":{"terms":["Talvoruna"]},)";
    const std::string tail =
        R"("language_hints":["en"],"model":"stt-rt-v5","num_channels":1,"sample_rate":16000})";
    const std::string split =
        mode == "meeting" ? R"("enable_speaker_diarization":true,)" : std::string();
    EXPECT_EQ(first_frames["interview-sess_42-them"],
              R"({"audio_format":"pcm_s16le","client_reference_id":"interview-sess_42-them",)" +
                  ctx + R"("enable_endpoint_detection":true,)" + split + tail);
    EXPECT_EQ(first_frames["interview-sess_42-you"],
              R"({"audio_format":"pcm_s16le","client_reference_id":"interview-sess_42-you",)" +
                  ctx + R"("enable_endpoint_detection":true,)" + tail);
    call.rec.expect_no_secrets();
  }
}

TEST(CallChannel, EachReconnectPresentsANewKey) {
  FakeService service;
  serve_numbered_keys(service);
  FakeSoniox soniox;
  SonioxScript quick;
  quick.close_after_config = true;
  soniox.set_script(quick);
  Call call(service.base_url(), "interview");
  call.pauses->after = [&](std::size_t n) {
    if (n >= 3) call.session->capture_stop->store(true);
  };
  call.start(call.deps(soniox), SpeakerSide::Them);
  call.wait_for_stop();
  call.join();
  const auto conns = soniox.connections();
  ASSERT_GE(conns.size(), 3u);
  std::set<std::string> keys;
  for (const auto& c : conns) keys.insert(c.header("Authorization"));
  EXPECT_EQ(keys.size(), conns.size());
  for (const auto& r : service.requests_to("/api/soniox/temp-key"))
    EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + kSignInToken);
  EXPECT_EQ(service.requests_to("/api/soniox/temp-key").size(), conns.size());
  call.rec.expect_no_secrets();
}

// Audio out, tokens back: partial words, then a line with its times from
// the time map, queued for the sender; a token without times is read too.
TEST(CallChannel, TokensBecomePartialsAndALineWithItsTimes) {
  FakeService service;
  serve_numbered_keys(service);
  FakeSoniox soniox;
  SonioxScript script;
  script.after_audio = {
      R"({"tokens":[{"text":"Hel","is_final":false,"speaker":"1"}]})",
      R"({"tokens":[{"text":"Hello","is_final":true,"speaker":1,"start_ms":50,"end_ms":400,"confidence":0.9},{"text":" there","is_final":true,"speaker":"1","end_ms":900},{"text":" fri","is_final":false}]})",
      R"({"tokens":[{"text":"<end>","is_final":true}]})",
      // A translation token: no times, no confidence, no speaker.
      R"({"tokens":[{"text":"Hola","is_final":true,"translation_status":"translation"},{"text":"<end>","is_final":true}]})",
  };
  soniox.set_script(script);
  Call call(service.base_url(), "meeting");
  call.start(call.deps(soniox), SpeakerSide::Them);
  ASSERT_TRUE(soniox.wait_for(0, 1));
  // The chunks sit at 1 s of call time: stream ms 50 is call ms 1050.
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(call.them_send.try_send({std::vector<float>(1600, 0.1f), 1000u + 100u * i}),
              AudioQueueSender::Sent::Queued);
  ASSERT_TRUE(eventually([&] { return call.queued_lines().size() == 2; }));
  ASSERT_TRUE(soniox.wait_for(0, 5));
  EXPECT_EQ(soniox.connections()[0].binary_bytes(), 4u * 3200u);
  const auto partials = call.rec.payloads("interview-partial");
  ASSERT_GE(partials.size(), 2u);
  EXPECT_EQ(partials[0], R"({"speaker":"them","label":null,"text":"Hel"})");
  EXPECT_EQ(partials[1], R"({"speaker":"them","label":null,"text":"Hello there fri"})");
  const auto lines = call.queued_lines();
  EXPECT_EQ(
      lines[0].dump(),
      R"({"label":"Speaker 1","speaker":"them","t0_ms":1050,"t1_ms":1900,"text":"Hello there"})");
  EXPECT_EQ(lines[1]["text"], "Hola");
  EXPECT_EQ(lines[1]["label"], "Speaker 1");  // the label carries on
  EXPECT_EQ(lines[1]["t0_ms"], lines[1]["t1_ms"]);
  EXPECT_GE(lines[1]["t0_ms"].get<std::uint64_t>(), 5000u);  // now: 5 s into the call
  const auto segments = call.rec.payloads("interview-segment");
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0], R"({"speaker":"them","label":"Speaker 1","text":"Hello there"})");
  EXPECT_EQ(call.session->recent_them_texts.copy().size(), 2u);
  EXPECT_EQ(call.rec.lines_with("first words heard").size(), 1u);
  EXPECT_EQ(call.rec.lines_with("them: transcription connected in").size(), 1u);
  const auto states = call.rec.payloads("interview-transcription");
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[0], R"({"speaker":"them","connected":false})");
  EXPECT_EQ(states[1], R"({"speaker":"them","connected":true})");
  call.stop();
  // The stop ends the audio with the empty frame.
  const auto frames = soniox.connections()[0].frames;
  EXPECT_TRUE(frames.back().text && frames.back().data.empty());
  EXPECT_EQ(call.session->lines_in_flight.load(), 0u);
}

TEST(CallChannel, FinalizeAndTheLastWordsOfAStop) {
  FakeService service;
  serve_numbered_keys(service);
  FakeSoniox soniox;
  SonioxScript script;
  script.after_config = {R"({"tokens":[{"text":"Tell me more","is_final":true}]})"};
  script.after_end = {
      R"({"tokens":[{"text":"Bye","is_final":true},{"text":" no","is_final":false}],"finished":true})"};
  soniox.set_script(script);
  Call call(service.base_url(), "interview");
  call.session->finalize_signal.raise();  // before any connection: never acted on
  call.start(call.deps(soniox), SpeakerSide::Them);
  ASSERT_TRUE(eventually([&] { return !call.rec.payloads("interview-partial").empty(); }));
  call.session->finalize_signal.raise();  // the fake answers "<fin>"
  ASSERT_TRUE(eventually([&] { return call.queued_lines().size() == 1; }));
  EXPECT_EQ(call.queued_lines()[0]["text"], "Tell me more");
  EXPECT_EQ(soniox.connections()[0].frames[1].data, R"({"type":"finalize"})");
  std::size_t finalizes = 0;
  const auto first = soniox.connections()[0];
  for (const auto& fr : first.frames) finalizes += fr.data == R"({"type":"finalize"})";
  EXPECT_EQ(finalizes, 1u);
  const auto partials_before = call.rec.payloads("interview-partial").size();
  // Time runs to the tick that ends the audio, then stands still until the
  // server has said its last words: they come from outside, in real time.
  call.session->capture_stop->store(true);
  ASSERT_TRUE(call.clock.run_for(kChannelTick));
  ASSERT_TRUE(soniox.wait_ended(0));
  call.stop();
  const auto lines = call.queued_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["text"], "Bye");
  // No partial while draining.
  EXPECT_EQ(call.rec.payloads("interview-partial").size(), partials_before);
  EXPECT_EQ(soniox.connections().size(), 1u);
}

// The speaker numbering part moves on with a connection only after one
// that produced labelled lines; a rejoined call starts from its own part.
TEST(CallChannel, PartsOfTheSpeakerNumbering) {
  auto said = [](const char* text) {
    SonioxScript sc;
    sc.after_config = {std::string(R"({"tokens":[{"text":")") + text +
                       R"(","is_final":true,"speaker":1},{"text":"<end>","is_final":true}]})"};
    sc.close_after_config = true;
    return sc;
  };
  SonioxScript silent;
  silent.close_after_config = true;
  struct Case {
    std::uint32_t first_part;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {0, {"Speaker 1", "Speaker 1 (part 2)", "Speaker 1 (part 3)"}},
      {4, {"Speaker 1 (part 4)", "Speaker 1 (part 5)", "Speaker 1 (part 6)"}},
  };
  for (const auto& c : cases) {
    FakeService service;
    serve_numbered_keys(service);
    FakeSoniox soniox;
    soniox.set_scripts({said("one"), said("two"), silent, said("four"), silent});
    Call call(service.base_url(), "meeting");
    call.session->speaker_part = c.first_part;
    call.start(call.deps(soniox), SpeakerSide::Them);
    ASSERT_TRUE(eventually([&] { return call.queued_lines().size() == 3; }));
    call.stop();
    std::vector<std::string> labels;
    for (const auto& l : call.queued_lines()) labels.push_back(l["label"]);
    EXPECT_EQ(labels, c.labels);
  }
}

TEST(CallChannel, KeepaliveOnlyAfterEightSecondsWithoutAudio) {
  FakeService service;
  serve_numbered_keys(service);
  FakeSoniox soniox;
  Call call(service.base_url(), "interview");
  call.start(call.deps(soniox), SpeakerSide::You);
  ASSERT_TRUE(soniox.wait_for(0, 1));
  // The channel has noted the time it sent the configuration and waits.
  ASSERT_TRUE(call.clock.wait_idle());
  ASSERT_TRUE(call.clock.run_for(7900ms));
  ASSERT_EQ(call.you_send.try_send({{}, 0}), AudioQueueSender::Sent::Queued);  // empty: no frame
  ASSERT_TRUE(call.clock.wait_idle());
  EXPECT_EQ(soniox.connections()[0].frames.size(), 1u);
  // The tick after the eighth second sends it.
  ASSERT_TRUE(call.clock.run_for(600ms));
  EXPECT_TRUE(soniox.wait_for(0, 2));
  EXPECT_EQ(soniox.connections()[0].frames.at(1).data, R"({"type":"keepalive"})");
  call.stop();
}

TEST(CallChannel, QueueClosedWithoutStopEndsTheChannel) {
  FakeService service;
  serve_numbered_keys(service);
  FakeSoniox soniox;
  SonioxScript script;
  script.after_config = {R"({"tokens":[{"text":"Half a sentence","is_final":true}]})"};
  soniox.set_script(script);
  Call call(service.base_url(), "interview");
  call.start(call.deps(soniox), SpeakerSide::You);
  ASSERT_TRUE(eventually([&] { return !call.rec.payloads("interview-partial").empty(); }));
  call.you_send = AudioQueueSender();  // the capture thread ended
  call.join();
  EXPECT_EQ(call.rec.lines_with("[interview] you: no more audio; transcription stopped").size(),
            1u);
  // The open words became a `you` line (after its echo pause).
  ASSERT_EQ(call.queued_lines().size(), 1u);
  EXPECT_EQ(call.queued_lines()[0]["speaker"], "you");
  EXPECT_EQ(call.queued_lines()[0]["label"], nullptr);
  EXPECT_FALSE(call.session->connected_you.load());
}

// A sequence of key replies: the pauses, the notices and the end.
TEST(CallChannel, KeyRefusalsPausesAndNotices) {
  const FakeReply plan = FakeReply::json(403, R"({"detail":"Plan limit reached."})");
  const FakeReply other = FakeReply::json(403, R"({"detail":"Another reason."})");
  const FakeReply busy = FakeReply::json(503, R"({"detail":"busy"})");
  struct Case {
    const char* name;
    std::vector<FakeReply> replies;
    std::size_t stop_after_pauses;
    std::vector<std::chrono::milliseconds> pauses;
    std::vector<std::string> notices;
  };
  const std::string n1 =
      R"("Live transcription stopped: Plan limit reached. The recording on this computer continues.")";
  const std::string n2 =
      R"("Live transcription stopped: Another reason. The recording on this computer continues.")";
  const Case cases[] = {
      {"same twice", {plan, plan, plan}, 2, {10s, 20s}, {n1}},
      {"another between", {plan, other, plan}, 3, {10s, 20s, 40s}, {n1, n2, n1}},
      {"offline", {busy, busy}, 2, {3s, 3s}, {}},
      {"offline keeps the delay", {plan, busy, plan}, 3, {10s, 3s, 20s}, {n1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service;
    service.on("POST", "/api/soniox/temp-key", c.replies);
    FakeSoniox soniox;
    Call call(service.base_url(), "interview");
    call.pauses->after = [&](std::size_t n) {
      if (n >= c.stop_after_pauses) call.session->capture_stop->store(true);
    };
    call.start(call.deps(soniox), SpeakerSide::Them);
    call.wait_for_stop();
    call.join();
    EXPECT_EQ(call.pauses->all(), c.pauses);
    EXPECT_EQ(call.rec.payloads("interview-error"), c.notices);
    EXPECT_EQ(soniox.accepted(), 0);
    call.rec.expect_no_secrets();
  }
}

TEST(CallChannel, KeyLogLinesAndTheServiceConnection) {
  FakeService service;
  service.on("POST", "/api/soniox/temp-key",
             std::vector<FakeReply>{FakeReply::json(503, "{}"),
                                    FakeReply::json(403, R"({"detail":"No."})"),
                                    FakeReply::json(200, R"({"data":{"api_key":"key-9"}})")});
  FakeSoniox soniox;
  Call call(service.base_url(), "interview");
  call.start(call.deps(soniox), SpeakerSide::You);
  ASSERT_TRUE(soniox.wait_for(0, 1));
  call.stop();
  EXPECT_EQ(call.rec.lines_with("[interview] you: no transcription key"),
            (std::vector<std::string>{
                "[interview] you: no transcription key (offline: HTTP 503)",
                "[interview] you: no transcription key: HTTP 403 No. (next try in 10s)"}));
  EXPECT_EQ(call.rec.payloads("interview-connection"),
            (std::vector<std::string>{R"({"ok":false})", R"({"ok":true})"}));
  call.rec.expect_no_secrets();
}

TEST(CallChannel, SignedOutEndsTheCall) {
  FakeService service;
  service.on("POST", "/api/soniox/temp-key", FakeReply::json(401, R"({"detail":"expired"})"));
  FakeSoniox soniox;
  Call call(service.base_url(), "interview");
  call.start(call.deps(soniox), SpeakerSide::Them);
  call.join();  // ends by itself
  EXPECT_TRUE(call.pauses->all().empty());
  EXPECT_EQ(call.rec.lines_with("no transcription key"),
            (std::vector<std::string>{
                "[interview] them: no transcription key: HTTP 401 expired (next try in 10s)"}));
  EXPECT_EQ(call.rec.lines_with("ending the call"),
            (std::vector<std::string>{"[interview] ending the call: signed-out"}));
  EXPECT_EQ(call.rec.payloads("interview-stopping"), (std::vector<std::string>{R"("signed-out")"}));
  EXPECT_EQ(call.tasks->stops.load(), 1);
  EXPECT_TRUE(call.rec.payloads("interview-error").empty());
}

// Five connections that close right after opening: the warning, with the
// reason of an error reply when there was one.
TEST(CallChannel, QuickClosesWarnAtTheFifth) {
  struct Case {
    SonioxScript script;
    std::string log;
    std::string notice;
  };
  SonioxScript plain;
  plain.close_after_config = true;
  SonioxScript with_error;
  with_error.after_config = {FakeSoniox::error_reply("503", "Service busy")};
  SonioxScript without_code;
  without_code.after_config = {FakeSoniox::error_reply("", "Bad audio")};
  const Case cases[] = {
      {plain,
       "[interview] them: transcription closed 5 times right after connecting (no error given)",
       R"("Live transcription keeps disconnecting. Still trying; the recording on this computer continues.")"},
      {with_error,
       "[interview] them: transcription closed 5 times right after connecting (503: Service busy)",
       R"("Live transcription keeps disconnecting (Soniox 503: Service busy). Still trying; the recording on this computer continues.")"},
      {without_code,
       "[interview] them: transcription closed 5 times right after connecting (null: Bad audio)",
       R"("Live transcription keeps disconnecting (Soniox null: Bad audio). Still trying; the recording on this computer continues.")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    FakeService service;
    serve_numbered_keys(service);
    FakeSoniox soniox;
    soniox.set_script(c.script);
    Call call(service.base_url(), "interview");
    call.pauses->after = [&](std::size_t n) {
      if (n >= 6) call.session->capture_stop->store(true);
    };
    call.start(call.deps(soniox), SpeakerSide::Them);
    call.wait_for_stop();
    call.join();
    EXPECT_EQ(call.pauses->all(), (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 1500ms,
                                                                          2000ms, 2500ms, 3000ms}));
    EXPECT_EQ(call.rec.lines_with("right after connecting"), std::vector<std::string>{c.log});
    EXPECT_EQ(call.rec.payloads("interview-error"), std::vector<std::string>{c.notice});
    if (!c.script.after_config.empty())
      EXPECT_EQ(call.rec.lines_with("transcription error").size(), 6u);
    else
      EXPECT_EQ(call.rec.lines_with("transcription connection closed; reconnecting").size(), 6u);
  }
}

TEST(CallChannel, TokensMakeAConnectionStable) {
  FakeService service;
  serve_numbered_keys(service);
  FakeSoniox soniox;
  SonioxScript quick;
  quick.close_after_config = true;
  SonioxScript heard = quick;
  heard.after_config = {R"({"tokens":[{"text":"hi","is_final":false}]})"};
  // Four quick closes, one with tokens (resets), then five more: one warning.
  soniox.set_scripts({quick, quick, quick, quick, heard, quick, quick, quick, quick, quick});
  Call call(service.base_url(), "interview");
  call.pauses->after = [&](std::size_t n) {
    if (n >= 9) call.session->capture_stop->store(true);
  };
  call.start(call.deps(soniox), SpeakerSide::Them);
  call.wait_for_stop();
  call.join();
  EXPECT_EQ(call.pauses->all(),
            (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 1500ms, 2000ms, 500ms, 1000ms,
                                                    1500ms, 2000ms, 2500ms}));
  EXPECT_EQ(call.rec.payloads("interview-error").size(), 1u);
}

TEST(CallChannel, HandshakeFailuresPauseLonger) {
  FakeService service;
  serve_numbered_keys(service);
  Call call(service.base_url(), "interview");
  call.pauses->after = [&](std::size_t n) {
    if (n >= 7) call.session->capture_stop->store(true);
  };
  LiveChannelDeps deps;
  deps.keys = std::make_shared<ServiceSttKeys>();
  deps.url = "wss://127.0.0.1:1/transcribe-websocket";  // nobody listens
  deps.pauses = call.pauses;
  call.start(deps, SpeakerSide::Them);
  call.wait_for_stop();
  call.join();
  EXPECT_EQ(call.pauses->all(), (std::vector<std::chrono::milliseconds>{
                                    500ms, 1000ms, 1500ms, 2000ms, 2500ms, 3000ms, 3000ms}));
  const auto failed = call.rec.lines_with("transcription connect failed");
  ASSERT_EQ(failed.size(), 7u);
  EXPECT_EQ(failed[0].rfind("[interview] them: transcription connect failed (attempt 1): ", 0), 0u);
  call.rec.expect_no_secrets();
}

TEST(CallChannel, HandshakeTimeoutsRetryAtOnceWithNewKeys) {
  FakeService service;
  serve_numbered_keys(service);
  FakeSoniox soniox;
  SonioxScript slow;
  slow.handshake_delay = 1500ms;
  soniox.set_script(slow);
  Call call(service.base_url(), "interview");
  LiveChannelDeps deps = call.deps(soniox);
  deps.connect_timeout = 200ms;
  call.start(deps, SpeakerSide::Them);
  ASSERT_TRUE(eventually([&] { return call.rec.lines_with("timed out").size() >= 2; }));
  call.stop();
  const auto lines = call.rec.lines_with("timed out");
  EXPECT_EQ(lines[0],
            "[interview] them: transcription connect timed out after 0s (attempt 1); retrying");
  EXPECT_EQ(lines[1],
            "[interview] them: transcription connect timed out after 0s (attempt 2); retrying");
  EXPECT_TRUE(call.pauses->all().empty());
  EXPECT_GE(service.requests_to("/api/soniox/temp-key").size(), 2u);
}

TEST(CallChannel, StopInterruptsAPauseWithin250ms) {
  struct Case {
    std::chrono::milliseconds pause;
    std::chrono::milliseconds stop_at;
  };
  for (const Case c : {Case{10s, 100ms}, Case{3s, 0ms}, Case{1s, 600ms}}) {
    ManualClock clock;
    std::atomic<bool> stopping{c.stop_at == 0ms};
    std::atomic<bool> slept{false};
    const SteadyTime t0 = clock.now();
    std::jthread stopper, sleeper;
    {
      ActivityGroup::Member member(&clock.group());
      stopper = spawn_named("test-stopper", [&](std::stop_token) {
        clock.sleep_until(t0 + c.stop_at, {});
        stopping = true;
      });
      sleeper = spawn_named("test-sleeper", [&](std::stop_token) {
        sleep_before_retry(c.pause, stopping, clock);
        slept = true;
      });
    }
    ASSERT_TRUE(clock.run_until([&] { return slept.load(); }));
    EXPECT_LT(clock.now() - t0, c.stop_at + 300ms) << c.pause.count();
  }
  // The channel in each kind of pause (the real pauses) ends soon after a stop.
  struct Pause {
    const char* name;
    FakeReply key;
    bool quick_close;
    bool nobody_listens;
    const char* log;
  };
  const FakeReply key = FakeReply::json(200, R"({"data":{"api_key":"key-1"}})");
  const Pause pauses[] = {
      {"refused", FakeReply::json(403, R"({"detail":"No."})"), false, false, "HTTP 403"},
      {"offline", FakeReply::json(503, "{}"), false, false, "offline: HTTP 503"},
      {"handshake failed", key, false, true, "transcription connect failed"},
      {"closed at once", key, true, false, "transcription connection closed"},
  };
  for (const auto& p : pauses) {
    SCOPED_TRACE(p.name);
    FakeService service;
    service.on("POST", "/api/soniox/temp-key", p.key);
    FakeSoniox soniox;
    SonioxScript script;
    script.close_after_config = p.quick_close;
    soniox.set_script(script);
    Call call(service.base_url(), "interview");
    LiveChannelDeps deps = call.deps(soniox);
    deps.pauses = nullptr;
    if (p.nobody_listens) deps.url = "wss://127.0.0.1:1/transcribe-websocket";
    call.start(deps, SpeakerSide::Them);
    ASSERT_TRUE(eventually([&] { return !call.rec.lines_with(p.log).empty(); }));
    // Into the pause: the channel waits on the clock.
    ASSERT_TRUE(call.clock.wait_idle());
    ASSERT_TRUE(call.clock.run_for(50ms));
    const SteadyTime t0 = call.clock.now();
    call.stop();
    EXPECT_LT(call.clock.now() - t0, 330ms);  // a pause of 500 ms or more
  }
}

TEST(CallChannel, AStopCutsAPendingKeyRequestShort) {
  FakeService service;
  FakeReply stalled;
  stalled.stall = testing::Stall::BeforeHeaders;
  service.on("POST", "/api/soniox/temp-key", stalled);
  FakeSoniox soniox;
  Call call(service.base_url(), "interview");
  call.start(call.deps(soniox), SpeakerSide::Them);
  ASSERT_TRUE(eventually([&] { return !service.requests_to("/api/soniox/temp-key").empty(); }));
  const auto t0 = std::chrono::steady_clock::now();
  call.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
  EXPECT_TRUE(call.rec.lines_with("no transcription key").empty());
  EXPECT_TRUE(call.pauses->all().empty());
  service.release_stalled();
}

TEST(CallChannel, CloseDuringAPendingHandshakeSendsNothing) {
  FakeService service;
  serve_numbered_keys(service);
  FakeSoniox soniox;
  SonioxScript slow;
  slow.handshake_delay = 2s;
  soniox.set_script(slow);
  Call call(service.base_url(), "interview");
  call.start(call.deps(soniox), SpeakerSide::Them);
  ASSERT_TRUE(eventually([&] {
    auto c = soniox.connections();
    return !c.empty() && !c[0].target.empty();
  }));
  const auto t0 = std::chrono::steady_clock::now();
  call.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
  ASSERT_TRUE(soniox.wait_ended(0));
  EXPECT_TRUE(soniox.connections()[0].frames.empty());
  EXPECT_TRUE(call.rec.lines_with("connect failed").empty());
}

// An error reply or a finished one ends the connection: what the service
// sends after it on that connection is not acted on (an error's own tokens
// neither), the words already final become a line, and the next connection
// starts afresh.
TEST(CallChannel, RepliesAfterTheConnectionEndedAreDropped) {
  struct Case {
    std::vector<std::string> replies;
    std::vector<std::string> lines;
    std::vector<std::string> logs;
  };
  const std::string late =
      R"({"tokens":[{"text":"late words","is_final":true},{"text":"<end>","is_final":true}]})";
  const Case cases[] = {
      {{R"({"error_code":408,"error_message":"Request timeout.","tokens":[{"text":"ghost","is_final":true}]})",
        late},
       {},
       {"[interview] them: transcription error 408: Request timeout."}},
      {{R"({"tokens":[{"text":"kept","is_final":true}],"finished":true})", late}, {"kept"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.replies[0]);
    FakeService service;
    serve_numbered_keys(service);
    FakeSoniox soniox;
    SonioxScript failing;
    failing.after_config = c.replies;
    soniox.set_scripts({failing, SonioxScript{}});
    Call call(service.base_url(), "interview");
    call.start(call.deps(soniox), SpeakerSide::Them);
    ASSERT_TRUE(soniox.wait_for(1, 1));
    // The first connection is over for both ends: what came late on it was
    // read and dropped, or never read.
    ASSERT_TRUE(soniox.wait_ended(0));
    call.stop();
    std::vector<std::string> texts;
    for (const auto& l : call.queued_lines()) texts.push_back(l["text"]);
    EXPECT_EQ(texts, c.lines);
    EXPECT_EQ(call.rec.lines_with("transcription error"), c.logs);
    EXPECT_EQ(call.rec.lines_with("late words"), std::vector<std::string>{});
    for (const auto& p : call.rec.payloads("interview-partial"))
      EXPECT_EQ(p.find("late"), std::string::npos);
  }
}

// Servers that close at once, stop reading, or flood the channel with
// 15 MB frames: the blocked send ends (at the close, at its deadline on the
// call's clock, at the bound on unread replies), the channel reconnects
// with a new key, and a stop still ends it at once. The clock only moves
// where the case says so, so only the named cause can end the send.
TEST(CallChannel, HostileServersEndInAReconnect) {
  const HostileScripts hostile;
  const SonioxScript& closes = hostile.closes;
  const SonioxScript& closes_then_silent = hostile.closes_then_silent;
  const SonioxScript& silent = hostile.silent;
  const SonioxScript& flood = hostile.flood;
  struct Case {
    const char* name;
    SonioxScript script;
    bool clock_runs;  // the send deadline may pass
  };
  const Case cases[] = {
      {"close frame, close finished", closes, false},
      {"close frame, then nothing", closes_then_silent, false},
      {"never reads", silent, true},
      {"floods 15 MB frames", flood, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service;
    serve_numbered_keys(service);
    FakeSoniox soniox;
    soniox.set_scripts({c.script, SonioxScript{}});
    Call call(service.base_url(), "interview");
    // More audio than a stalled connection takes: 10 s (320 KB) a chunk.
    std::uint64_t at_ms = 1000;
    auto feed = [&] {
      while (call.them_send.try_send({std::vector<float>(160000, 0.1f), at_ms}) ==
             AudioQueueSender::Sent::Queued)
        at_ms += 10000;
    };
    feed();
    call.start(call.deps(soniox), SpeakerSide::Them);
    // A send blocked on the socket is at work, so virtual time would never
    // reach its deadline: where the case lets it pass, the clock is moved
    // by hand, half a second at each look.
    ASSERT_TRUE(testing::wait_until(
        [&] {
          if (soniox.wait_for(1, 1, 0ms)) return true;
          feed();
          if (c.clock_runs) call.clock.advance(500ms);
          return false;
        },
        std::chrono::milliseconds(20s), 5ms))
        << "no reconnect";
    const auto conns = soniox.connections();
    EXPECT_EQ(conns[0].header("Authorization"), "Bearer key-1");
    EXPECT_EQ(conns[1].header("Authorization"), "Bearer key-2");
    EXPECT_EQ(Json::parse(conns[1].frames[0].data)["client_reference_id"],
              "interview-sess_42-them");
    // The audio queued before the stop goes out first, while the clock
    // stands still (the channel is at work), however long the sending takes
    // on this build; the stop is timed from a quiet channel, so only its
    // own waits count.
    ASSERT_TRUE(call.clock.wait_idle(60s)) << "the queued audio was never sent";
    // The stop, the call's clock running on virtual time: within 2 s of
    // it, and of real time too (a send's grace after the stop is real).
    const auto t0 = std::chrono::steady_clock::now();
    const SteadyTime v0 = call.clock.now();
    call.session->capture_stop->store(true);
    call.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_LT(call.clock.now() - v0, 2s);
    EXPECT_EQ(call.session->lines_in_flight.load(), 0u);
    EXPECT_FALSE(call.session->connected_them.load());
  }
}

// A server's error message of 10 MB: the log line keeps its start and
// says it was cut; the warning after quick closes carries the same cut text.
TEST(CallChannel, AHugeErrorMessageIsCutInTheLog) {
  FakeService service;
  serve_numbered_keys(service);
  FakeSoniox soniox;
  SonioxScript huge;
  huge.after_config = {FakeSoniox::error_reply("503", std::string(10'000'000, 'e'))};
  soniox.set_script(huge);
  Call call(service.base_url(), "interview");
  call.pauses->after = [&](std::size_t) { call.session->capture_stop->store(true); };
  call.start(call.deps(soniox), SpeakerSide::Them);
  call.wait_for_stop();
  call.join();
  EXPECT_EQ(call.rec.lines_with("transcription error"),
            std::vector<std::string>{"[interview] them: transcription error 503: " +
                                     std::string(1000, 'e') + " [... cut: 10000000 bytes in all]"});
}

TEST(CallReplies, ReadingAReply) {
  struct Case {
    const char* text;
    bool read, error;
    std::string code;
    std::size_t tokens;
    bool finished;
  };
  const Case cases[] = {
      {R"({"tokens":[{"text":"a"}],"finished":true})", true, false, "", 1, true},
      {R"({"tokens":{},"finished":"true"})", true, false, "", 0, false},
      {R"({"error_message":"m","error_code":"E1","tokens":[{}]})", true, true, R"("E1")", 1, false},
      {R"({"error_message":5})", true, false, "", 0, false},
      {R"({"error_message":"m"})", true, true, "null", 0, false},
      {R"([1,2])", true, false, "", 0, false},
      {"not json", false, false, "", 0, false},
  };
  for (const auto& c : cases) {
    auto r = read_stt_reply(c.text);
    ASSERT_EQ(r.has_value(), c.read) << c.text;
    if (!r) continue;
    EXPECT_EQ(r->is_error, c.error) << c.text;
    if (c.error) {
      EXPECT_EQ(r->error_code, c.code);
    }
    EXPECT_EQ(r->tokens.size(), c.tokens) << c.text;
    EXPECT_EQ(r->finished, c.finished) << c.text;
  }
}

}  // namespace
}  // namespace tv::call
