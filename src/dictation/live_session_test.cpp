/*
 * Tests the live transcription from its pure helpers up to a whole delivery. The configuration,
 * token, PCM and key cases compare exact values. The session cases go through LiveRig, which joins
 * a real SonioxLiveTranscription to a fake speech server, a recording preview and a counting key
 * source; a test opens a dictation, pushes samples into the feed slot, closes the feed and waits
 * for the outcome. The last two run the delivery task on top and check that a dictation without
 * live text is uploaded instead. Sessions work on their own threads, so what they record is read
 * under a mutex or after polling.
 */
#include "dictation/live_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "dictation/delivery_task.h"
#include "fake_service/fake_service.h"
#include "fake_soniox/fake_soniox.h"
#include "support/sanitizer_time.h"
#include "support/x_session.h"

namespace tv::dictation {
namespace {

using namespace std::chrono_literals;
using testing::FakeService;
using testing::FakeSoniox;
using testing::HostileScripts;
using testing::SonioxScript;

// Compares whole strings, so a change in key order or spacing fails too. The cases cover trimmed
// words, a list of blanks that leaves out "context" altogether, words kept in the order given, and
// "Auto", which is not the special value "auto" and so becomes a hint.
TEST(SttConfig, MessageIsExactWithKeysInOrder) {
  struct Case {
    std::uint64_t rec;
    std::string language;
    std::vector<std::string> words;
    std::string expected;
  };
  const std::string tail = R"("model":"stt-rt-v5","num_channels":1,"sample_rate":16000})";
  const Case cases[] = {
      {7,
       "en",
       {" Talvoruna ", " "},
       R"({"audio_format":"pcm_s16le","client_reference_id":"dictation-7","context":{"terms":["Talvoruna"]},"language_hints":["en"],)" +
           tail},
      {1, "auto", {}, R"({"audio_format":"pcm_s16le","client_reference_id":"dictation-1",)" + tail},
      {2,
       "",
       {"  ", ""},
       R"({"audio_format":"pcm_s16le","client_reference_id":"dictation-2",)" + tail},
      {3,
       "Auto",
       {"b", " a "},
       R"({"audio_format":"pcm_s16le","client_reference_id":"dictation-3","context":{"terms":["b","a"]},"language_hints":["Auto"],)" +
           tail},
  };
  for (const auto& c : cases)
    EXPECT_EQ(build_stt_config(c.rec, c.language, c.words), c.expected) << c.language;
  // A tab counts as white space too, so no term remains and the function returns no value rather
  // than an empty list.
  EXPECT_FALSE(build_stt_context_json({" ", "\t"}));
}

// Each token list is folded twice, once for finals and once for partials, so a token that lands on
// the wrong side fails both checks.
TEST(SttConfig, TokenFolds) {
  struct Case {
    const char* tokens;
    const char* finals;
    const char* partials;
  };
  // A token without is_final is partial, and so is one whose flag is the string "yes". The lone
  // "<" survives between two markers. Empty text, a numeric text and the bare 7 are skipped
  // without spoiling their neighbours.
  const Case cases[] = {
      {R"([{"text":"Hel","is_final":true},{"text":"lo","is_final":true},{"text":" wo"}])", "Hello",
       " wo"},
      {R"([{"text":"<end>","is_final":true},{"text":"<","is_final":true},{"text":"<fin>","is_final":true}])",
       "<", ""},
      {R"([{"text":"a","is_final":"yes"},{"text":"","is_final":true},{"text":5,"is_final":true},7])",
       "", "a"},
      // Translation tokens carry no timing or confidence: still read.
      {R"([{"text":"Hola","is_final":true,"translation_status":"translation"},{"text":" x","is_final":true,"start_ms":10,"end_ms":20,"confidence":0.9}])",
       "Hola x", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(final_token_text(c.tokens), c.finals) << c.tokens;
    EXPECT_EQ(partial_token_text(c.tokens), c.partials) << c.tokens;
  }
}

TEST(SttConfig, PcmEncoding) {
  EXPECT_EQ(encode_pcm_s16le({}), "");
  // The length of 10 is given because the literal starts with zero bytes, where a plain C string
  // would end. 2.0 is clipped to the same ff 7f as 1.0, and -0.5 becomes -16383, which is 01 c0.
  EXPECT_EQ(encode_pcm_s16le({0.0f, 1.0f, -1.0f, 2.0f, -0.5f}),
            std::string("\x00\x00\xff\x7f\x01\x80\xff\x7f\x01\xc0", 10));
}

// Pins both sides of the limit with a clock moved by hand: a key 239 s old is still handed out,
// one of exactly 240 s is not.
TEST(SttKeys, CacheKeepsOneKeyFor240Seconds) {
  ManualClock clock;
  SttKeyCache cache(clock);
  EXPECT_FALSE(cache.take());
  cache.store("a");
  clock.advance(239s);
  EXPECT_EQ(cache.take(), "a");
  EXPECT_FALSE(cache.take());  // never handed out twice
  cache.store("b");
  clock.advance(240s);
  EXPECT_FALSE(cache.take());
  // Of the control characters tried here, the tab alone is allowed; NUL, 0x1f and 0x7f are
  // refused.
  EXPECT_TRUE(usable_in_header("ab\tc"));
  // The length of 3 keeps the NUL inside the string; without it the argument would be just "a" and
  // the check would prove nothing.
  EXPECT_FALSE(usable_in_header(std::string("a\0b", 3)));
  EXPECT_FALSE(usable_in_header("a\x1f"));
  EXPECT_FALSE(usable_in_header("a\x7f"));
}

// The 401 case carries a well-formed key, which shows that the status decides before the body. A
// body that is no JSON, a key of the wrong type and a missing key share one error text.
TEST(SttKeys, FetchReadsTheReplyAsThePartSays) {
  struct Case {
    testing::FakeReply reply;
    std::string expected;
    bool ok;
  };
  const Case cases[] = {
      {testing::FakeReply::json(200, R"({"data":{"api_key":"k-1"}})"), "k-1", true},
      {testing::FakeReply::json(401, R"({"data":{"api_key":"k-1"}})"), "temp key: HTTP 401", false},
      {testing::FakeReply::json(200, "not json"), "temp key: none in reply", false},
      {testing::FakeReply::json(200, R"({"data":{"api_key":5}})"), "temp key: none in reply",
       false},
      {testing::FakeReply::json(200, R"({"data":{}})"), "temp key: none in reply", false},
  };
  for (const auto& c : cases) {
    FakeService fake;
    fake.on("POST", "/api/soniox/temp-key", c.reply);
    // The two extra slashes must not reach the request: the fake answers, and is later asked
    // about, the plain path.
    auto key = fetch_stt_key(fake.base_url() + "//", "sign-in-token");
    ASSERT_EQ(key.ok(), c.ok);
    EXPECT_EQ(c.ok ? *key : key.error(), c.expected);
    auto reqs = fake.requests_to("/api/soniox/temp-key");
    // Exactly one request, so a failed fetch is not tried again.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer sign-in-token");
  }
  // No service is expected on port 1, so the connection itself fails. Only the start of the text
  // is compared, because the rest depends on the system.
  auto down = fetch_stt_key("http://127.0.0.1:1", "t");
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().rfind("couldn't reach Talvoruna: ", 0), 0u);
}

// Notes each update as "final|partial|state". The session thread calls update_text while the test
// reads, so both sides lock `mu`.
struct RecordingPreview : PreviewStrip {
  std::mutex mu;
  std::vector<std::string> updates;
  void show_listening() override {}
  void update_text(const std::string& f, const std::string& p, const std::string& s) override {
    std::lock_guard lock(mu);
    updates.push_back(f + "|" + p + "|" + s);
  }
  void show_error(const std::string&) override {}
  void finish(std::uint32_t) override {}
};

// `live` is declared last and so destroyed first. Its destructor stops the sessions, whose
// callbacks use the log, the counter and the preview above; moving it up would let them touch
// members already gone.
struct LiveRig {
  FakeSoniox fake;
  std::shared_ptr<AudioFeedSlot> feed = std::make_shared<AudioFeedSlot>();
  std::shared_ptr<RecordingPreview> preview = std::make_shared<RecordingPreview>();
  std::mutex log_mu;
  std::vector<std::string> log_lines;
  // Atomic because the key source runs on session and prefetch threads while the test polls the
  // count.
  std::atomic<int> fetches{0};
  std::unique_ptr<SonioxLiveTranscription> live;

  explicit LiveRig(SonioxScript script, std::chrono::milliseconds connect = 5000ms) {
    fake.set_script(std::move(script));
    LiveSessionEnv env;
    env.clock = &real_clock();
    env.endpoint = fake.url();
    env.ca_pem = fake.ca_pem();
    env.connect_timeout = connect;
    env.feed = feed;
    env.preview = preview;
    // Numbered keys show which fetch a connection's key came from: the first call gives "key-1".
    env.fetch_key = [this](const std::string&, const std::string&) -> Result<std::string> {
      return "key-" + std::to_string(++fetches);
    };
    env.log = [this](std::string_view l) {
      std::lock_guard lock(log_mu);
      log_lines.emplace_back(l);
    };
    live = std::make_unique<SonioxLiveTranscription>(std::move(env));
  }
  // Plays the microphone: it looks up the current channel under the slot's lock, and samples
  // pushed while no channel is installed are dropped.
  void push(std::vector<float> samples) {
    std::lock_guard lock(feed->mu);
    if (feed->value) feed->value->try_send(std::move(samples));
  }
  bool logged(std::string_view part) {
    std::lock_guard lock(log_mu);
    for (const auto& l : log_lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

// The test's own patience, not the session's deadline: a 10 MB reply through
// TLS under the sanitizers on a busy two-core machine takes seconds.
LiveOutcome wait(LiveResult& r, std::chrono::milliseconds d = 60s) {
  return r.wait_until(real_clock().now() + d);
}

TEST(LiveSession, StreamsAudioAndCollectsTheFinalWords) {
  SonioxScript script;
  script.after_audio = {FakeSoniox::tokens_reply({{"Hel", true}, {"lo", false}})};
  script.after_end = {FakeSoniox::tokens_reply({{"lo", true}, {" world ", true}, {"<end>", true}}),
                      R"({"tokens":[],"finished":true})"};
  LiveRig rig(script);
  auto result = rig.live->open(7, "http://api", "tok", "en", {" Talvoruna ", " "});
  rig.push({0.5f, -0.5f});
  rig.push({0.25f});
  ASSERT_TRUE(rig.fake.wait_for(0, 2));
  // The reply to the first audio comes while the key is still held.
  for (int i = 0; i < 300; ++i) {
    {
      std::lock_guard lock(rig.preview->mu);
      if (!rig.preview->updates.empty()) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  // Closed only after the first update was seen, or after about 3 s of polling. Closing sooner
  // could let the first reply be handled after the release, and its state would then read
  // "finishing".
  rig.live->close_audio_feed();
  auto out = wait(*result);
  ASSERT_TRUE(std::holds_alternative<LiveText>(out));
  // "Hel", "lo" and " world " are final; the earlier partial "lo" is replaced, not added, the
  // marker is skipped, and the outer space is trimmed.
  EXPECT_EQ(std::get<LiveText>(out).text, "Hello world");

  auto conns = rig.fake.connections();
  ASSERT_EQ(conns.size(), 1u);
  EXPECT_EQ(conns[0].header("Authorization"), "Bearer key-1");
  EXPECT_EQ(conns[0].target, "/transcribe-websocket");
  // At least three: the configuration, the audio and the empty end message. The two pushes may
  // travel as one frame or as two, depending on when the session drains the channel.
  ASSERT_GE(conns[0].frames.size(), 3u);
  EXPECT_EQ(
      conns[0].frames[0].data,
      R"({"audio_format":"pcm_s16le","client_reference_id":"dictation-7","context":{"terms":["Talvoruna"]},"language_hints":["en"],"model":"stt-rt-v5","num_channels":1,"sample_rate":16000})");
  // No key anywhere but the header.
  for (const auto& f : conns[0].frames) EXPECT_EQ(f.data.find("key-1"), std::string::npos);
  // Three samples of two bytes each, however the pushes were grouped.
  EXPECT_EQ(conns[0].binary_bytes(), 6u);
  EXPECT_TRUE(conns[0].frames.back().text);
  EXPECT_EQ(conns[0].frames.back().data, "");
  EXPECT_TRUE(rig.logged("[rec #7] soniox connected in "));
  EXPECT_TRUE(rig.logged("[rec #7] soniox final words "));
  std::lock_guard lock(rig.preview->mu);
  ASSERT_GE(rig.preview->updates.size(), 2u);
  EXPECT_EQ(rig.preview->updates.front(), "Hel|lo|listening");
  // The space after "world" stays, because only the returned text is trimmed. This last update
  // comes from the finished reply, which refreshes the preview although it has no tokens.
  EXPECT_EQ(rig.preview->updates.back(),
            "Hello world |"
            "|finishing");
}

TEST(LiveSession, AudioBeforeTheConnectionGoesInTheFirstFrame) {
  SonioxScript script;
  // Long enough for both pushes and the close to happen while the session is still connecting.
  script.handshake_delay = 300ms;
  LiveRig rig(script);
  auto result = rig.live->open(1, "http://api", "tok", "auto", {});
  rig.push(std::vector<float>(320, 0.1f));
  rig.push(std::vector<float>(320, 0.1f));
  rig.live->close_audio_feed();
  auto out = wait(*result);
  ASSERT_TRUE(std::holds_alternative<LiveText>(out));
  // No words at all is still a LiveText, not an error.
  EXPECT_EQ(std::get<LiveText>(out).text, "");
  auto c = rig.fake.connections().at(0);
  // Configuration, audio, end. Both pushes share the middle frame: 640 samples of 2 bytes make
  // 1280.
  ASSERT_EQ(c.frames.size(), 3u);
  EXPECT_FALSE(c.frames[1].text);
  EXPECT_EQ(c.frames[1].data.size(), 1280u);
  EXPECT_EQ(c.frames[2].data, "");
}

TEST(LiveSession, FailuresEndTheSessionWithTheirText) {
  struct Case {
    std::string name;
    SonioxScript script;
    std::string expected;
  };
  std::vector<Case> cases;
  {
    SonioxScript s;
    s.after_end = {FakeSoniox::error_reply("503", "busy")};
    cases.push_back({"error with code", s, "soniox 503: busy"});
  }
  {
    SonioxScript s;
    // The expected "null" is what the session writes when a reply has an error message but no
    // error_code.
    s.after_end = {FakeSoniox::error_reply("", "no code")};
    cases.push_back({"error without code", s, "soniox null: no code"});
  }
  {
    SonioxScript s;
    // The inner quotes make the code a JSON string; the session prints it as JSON, so they appear
    // in the error text.
    s.after_end = {FakeSoniox::error_reply("\"quota\"", "over")};
    cases.push_back({"string code", s, "soniox \"quota\": over"});
  }
  {
    SonioxScript s;
    // The server takes the end message and closes without a finished reply, so the session must
    // report an error even though the audio went out in full.
    s.answer_end_with_finished = false;
    s.close_after_end = true;
    cases.push_back({"closed early", s, "connection closed early"});
  }
  {
    // The text goes to the log: a server's message is cut there.
    SonioxScript s;
    s.after_end = {FakeSoniox::error_reply("503", std::string(10'000'000, 'e'))};
    cases.push_back(
        {"huge message", s,
         "soniox 503: " + std::string(1000, 'e') + " [... cut: 10000000 bytes in all]"});
  }
  for (auto& c : cases) {
    LiveRig rig(c.script);
    auto result = rig.live->open(3, "http://api", "tok", "en", {});
    // No samples are pushed: closing the feed at once makes the session send its end message, and
    // that sets off the scripted replies.
    rig.live->close_audio_feed();
    auto out = wait(*result);
    ASSERT_TRUE(std::holds_alternative<LiveError>(out)) << c.name;
    EXPECT_EQ(std::get<LiveError>(out).text, c.expected) << c.name;
  }
}

TEST(LiveSession, NonJsonReplyAndBadKeyAndTimeout) {
  {
    SonioxScript s;
    s.after_end = {"not json"};
    LiveRig rig(s);
    auto result = rig.live->open(1, "a", "t", "en", {});
    rig.live->close_audio_feed();
    auto out = wait(*result);
    ASSERT_TRUE(std::holds_alternative<LiveError>(out));
    // The wording comes from the JSON parser, so the test asks only that there is some.
    EXPECT_FALSE(std::get<LiveError>(out).text.empty());
  }
  {
    LiveRig rig({});
    rig.live->env();
    // The copy brings along the rig's key cache, which is still empty because the rig opened no
    // dictation. The second instance therefore has to call the fetch replaced below.
    LiveSessionEnv env = rig.live->env();
    env.fetch_key = [](const std::string&, const std::string&) -> Result<std::string> {
      return std::string("bad\nkey");
    };
    SonioxLiveTranscription live(env);
    auto result = live.open(1, "a", "t", "en", {});
    auto out = wait(*result);
    ASSERT_TRUE(std::holds_alternative<LiveError>(out));
    EXPECT_EQ(std::get<LiveError>(out).text, "bad key");
    // The key is checked before connecting, so the server sees no connection.
    EXPECT_EQ(rig.fake.accepted(), 0);
  }
  {
    SonioxScript s;
    // Longer than the 1000 ms connect timeout passed to the rig, which the error text gives in
    // whole seconds as "1s".
    s.handshake_delay = 2500ms;
    LiveRig rig(s, 1000ms);
    auto result = rig.live->open(1, "a", "t", "en", {});
    auto out = wait(*result);
    ASSERT_TRUE(std::holds_alternative<LiveError>(out));
    EXPECT_EQ(std::get<LiveError>(out).text, "connect: timed out after 1s");
  }
}

// The first dictation fetches key-1 inline and prefetches key-2; the second takes key-2 from the
// cache and prefetches key-3. The wait in each round is for fetch i + 2.
TEST(LiveSession, SecondDictationUsesThePrefetchedKey) {
  LiveRig rig({});
  for (int i = 0; i < 2; ++i) {
    auto result = rig.live->open(static_cast<std::uint64_t>(i + 1), "a", "t", "en", {});
    rig.live->close_audio_feed();
    ASSERT_TRUE(std::holds_alternative<LiveText>(wait(*result)));
    // The prefetch of the next key has run by the time the next dictation starts.
    testing::wait_until([&] { return !(rig.fetches < i + 2); }, std::chrono::milliseconds(1000),
                        std::chrono::milliseconds(10));
  }
  auto conns = rig.fake.connections();
  ASSERT_EQ(conns.size(), 2u);
  EXPECT_EQ(conns[0].header("Authorization"), "Bearer key-1");
  EXPECT_EQ(conns[1].header("Authorization"), "Bearer key-2");
  EXPECT_EQ(rig.fetches, 3);  // one inline, then one prefetch per session
}

TEST(LiveSession, FinishedBeforeReleaseAndNobodyWaiting) {
  {
    SonioxScript s;
    // The service finishes right after the configuration, with the feed still open. The session
    // returns its text all the same, and with no release time it logs no "final words" line.
    s.after_config = {FakeSoniox::tokens_reply({{"early", true}}, true)};
    LiveRig rig(s);
    auto result = rig.live->open(4, "a", "t", "en", {});
    auto out = wait(*result);
    ASSERT_TRUE(std::holds_alternative<LiveText>(out));
    EXPECT_EQ(std::get<LiveText>(out).text, "early");
    EXPECT_FALSE(rig.logged("final words"));
  }
  {
    SonioxScript s;
    s.answer_end_with_finished = false;
    LiveRig rig(s);
    auto result = rig.live->open(5, "a", "t", "en", {});
    ASSERT_TRUE(rig.fake.wait_for(0, 1));
    // Destroying the receiver is the signal that nobody waits. No outcome can be read any more, so
    // the test looks for the log line and for the end of the connection.
    result.reset();
    testing::wait_until([&] { return rig.logged("nobody waiting"); },
                        std::chrono::milliseconds(2000), std::chrono::milliseconds(10));
    EXPECT_TRUE(rig.logged("[rec #5] soniox stream dropped after "));
    EXPECT_TRUE(rig.fake.wait_ended(0));
  }
}

// With no final text within 3.5 s the delivery task uploads the recording.
TEST(LiveSession, NoFinalTextWithinTheLimitTakesTheUpload) {
  SonioxScript s;
  // The fake never confirms the end, so the live wait has to run out.
  s.answer_end_with_finished = false;
  LiveRig rig(s);
  DictationEnv env;
  env.clock = &real_clock();
  std::mutex mu;
  std::vector<std::string> lines;
  std::vector<std::string> pasted;
  env.log = [&](std::string_view l) {
    std::lock_guard lock(mu);
    lines.emplace_back(l);
  };
  env.emit_all = [](const port::EventMessage&) {};
  env.load_settings = [] { return Settings{}; };
  env.load_auth_token = []() -> Result<std::optional<SecretText>> {
    return std::optional<SecretText>(SecretText("tok"));
  };
  int uploads = 0;
  env.transcribe = [&](std::string_view, std::string_view, std::string_view, const std::string&,
                       const std::vector<std::string>&, bool, const std::optional<std::string>&) {
    ++uploads;
    return TranscribeOutcome{TranscriptionData{"from upload", std::nullopt}, std::nullopt};
  };
  env.record_transcription = [](DictationText) -> Status { return {}; };
  env.set_clipboard_text = [&](const std::string& t) -> Status {
    pasted.push_back(t);
    return {};
  };
  env.send_paste_keys = []() -> Status { return {}; };
  // There is no main loop here, so the function runs at once on the thread that posts it.
  env.post_to_main = [](std::function<void()> fn) { fn(); };
  // The rig owns the object; the empty deleter keeps this second pointer from deleting it again.
  env.live = std::shared_ptr<LiveTranscription>(rig.live.get(), [](LiveTranscription*) {});
  DictationFlags flags;
  DeliveryJob job;
  job.live_result = rig.live->open(9, "a", "t", "en", {});
  job.ogg = "OggS";
  job.language = "en";
  job.rec_number = 9;
  // Taken after open(), so the 3500 ms checked below are spent in the delivery alone.
  const auto began = std::chrono::steady_clock::now();
  run_dictation_delivery(std::move(job), env, flags);
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_GE(took, 3500ms);
  EXPECT_EQ(uploads, 1);
  ASSERT_EQ(pasted.size(), 1u);
  EXPECT_EQ(pasted[0], "from upload");
  std::lock_guard lock(mu);
  // The whole line is compared, both the reason and the limit in it.
  EXPECT_NE(
      std::find(lines.begin(), lines.end(),
                "[rec #9] soniox didn't deliver (no final text after 3500ms); sending to groq"),
      lines.end());
}

// Servers that close at once, stop reading, or flood the session with
// 15 MB frames: the dictation goes to the upload (at once where the session
// can tell, else when the live wait ends), the recording reaches the upload
// whole, and quitting does not wait on the session.
TEST(LiveSession, HostileServersHandTheDictationToTheUpload) {
  const HostileScripts hostile;
  const SonioxScript& closes = hostile.closes;
  const SonioxScript& closes_then_silent = hostile.closes_then_silent;
  const SonioxScript& silent = hostile.silent;
  const SonioxScript& flood = hostile.flood;
  // `reason` is matched as the beginning of the text in brackets, so an empty one accepts whatever
  // the session reported.
  struct Case {
    const char* name;
    SonioxScript script;
    bool at_once;        // else after the 3.5-s live wait
    std::string reason;  // in the log line of the fallback; empty: any
  };
  const Case cases[] = {
      {"close frame, close finished", closes, true, ""},
      {"close frame, then nothing", closes_then_silent, true, ""},
      {"never reads", silent, false, "no final text after 3500ms"},
      // The bound on unread replies usually ends it at once; on a busy
      // machine the live wait may come first.
      {"floods 15 MB frames", flood, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveRig rig(c.script);
    std::mutex mu;
    std::vector<std::string> lines;
    std::vector<std::string> uploaded, pasted;
    DictationEnv env;
    env.clock = &real_clock();
    env.log = [&](std::string_view l) {
      std::lock_guard lock(mu);
      lines.emplace_back(l);
    };
    env.emit_all = [](const port::EventMessage&) {};
    env.load_settings = [] { return Settings{}; };
    env.load_auth_token = []() -> Result<std::optional<SecretText>> {
      return std::optional<SecretText>(SecretText("tok"));
    };
    env.transcribe = [&](std::string_view, std::string_view, std::string_view ogg,
                         const std::string&, const std::vector<std::string>&, bool,
                         const std::optional<std::string>&) {
      // Copies the bytes, since the view need not stay valid after the call; the copy is compared
      // with the full recording below.
      uploaded.emplace_back(ogg);
      return TranscribeOutcome{TranscriptionData{"from upload", std::nullopt}, std::nullopt};
    };
    env.record_transcription = [](DictationText) -> Status { return {}; };
    env.set_clipboard_text = [&](const std::string& t) -> Status {
      pasted.push_back(t);
      return {};
    };
    env.send_paste_keys = []() -> Status { return {}; };
    env.post_to_main = [](std::function<void()> fn) { fn(); };
    env.live = std::shared_ptr<LiveTranscription>(rig.live.get(), [](LiveTranscription*) {});
    DictationFlags flags;
    DeliveryJob job;
    job.live_result = rig.live->open(9, "a", "t", "en", {});
    // 250 s of audio (8 MB of PCM): more than a connection that stalls takes.
    rig.push(std::vector<float>(4'000'000, 0.1f));
    ASSERT_TRUE(rig.fake.wait_for(0, 0));
    // 1004 bytes in all, so a recording cut short or emptied on its way to the upload would show.
    const std::string ogg = "OggS" + std::string(1000, '\x5a');
    job.ogg = ogg;
    job.language = "en";
    job.rec_number = 9;
    const auto released = std::chrono::steady_clock::now();
    run_dictation_delivery(std::move(job), env, flags);
    const auto took = std::chrono::steady_clock::now() - released;
    // At once means well before the 3.5-s live wait, however busy the machine.
    if (c.at_once)
      EXPECT_LT(took, 3000ms);
    else
      EXPECT_LT(took, testing::stretched(5000ms));
    ASSERT_EQ(uploaded.size(), 1u);
    EXPECT_EQ(uploaded[0], ogg);
    EXPECT_EQ(pasted, std::vector<std::string>{"from upload"});
    {
      std::lock_guard lock(mu);
      const std::string fallback = "[rec #9] soniox didn't deliver (" + c.reason;
      EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.rfind(fallback, 0) == 0; }),
                lines.end());
    }
    // Quitting: the session has ended or ends at once.
    const auto quit = std::chrono::steady_clock::now();
    // Runs the destructor, which stops the session and waits for it, so its duration is what
    // quitting would cost. env.live still holds the address but does not own it, and nothing calls
    // through it afterwards.
    rig.live.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - quit, testing::stretched(2s));
  }
}

}  // namespace
}  // namespace tv::dictation
