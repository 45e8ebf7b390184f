// Tables of the call engine's small rules: PCM bytes, levels, the feed's
// skip lines, token reading, echo tests, rejoin dates and labels, meeting
// detection, contact state and speaker names.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <numbers>

#include "call/call_audio_feed.h"
#include "call/call_lines.h"
#include "call/call_session.h"
#include "call/echo_filter.h"
#include "call/meet_detection.h"
#include "call/rejoin_status.h"
#include "call/server_contact.h"
#include "call/stt_tokens.h"

namespace tv::call {
namespace {

using json::Json;

// Collects what the code under test emits and logs. The hooks made by app() capture this object
// and the clock by address, so both must outlive the CallApp or session and the recorder must not
// be moved.
struct Recorded {
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::string> lines;
  CallApp app(const Clock& clock) {
    CallApp a;
    a.clock = &clock;
    a.emit = [this](const port::EventMessage& m) {
      const std::string& e = m.event();
      const std::string& p = m.payload_json();
      events.emplace_back(e, p);
    };
    a.log = [this](std::string_view l) { lines.emplace_back(l); };
    // Spawned work runs at once on the caller's thread, so its effects can be checked as soon as
    // the call returns.
    a.spawn = [](std::function<void()> t) { t(); };
    return a;
  }
  // A call session whose events and log lines are recorded here.
  std::shared_ptr<CallSession> session(const Clock& clock) {
    auto s = std::make_shared<CallSession>();
    s->app = app(clock);
    s->self = s;
    return s;
  }
};

TEST(CallPcm, SamplesBecomeLittleEndianSixteenBit) {
  struct Case {
    float in;
    std::uint8_t lo, hi;
  };
  // Samples are clamped to -1..1, multiplied by 32767 and cut toward zero: 0.5 gives 16383.5, so
  // 16383 or 0x3FFF, and -0.5 gives -16383 or 0xC001. The lowest value is therefore -32767
  // (0x8001), not -32768. NaN becomes silence and infinity full scale.
  const Case cases[] = {
      {0.0f, 0x00, 0x00},  {1.0f, 0xFF, 0x7F},     {-1.0f, 0x01, 0x80}, {2.0f, 0xFF, 0x7F},
      {-2.0f, 0x01, 0x80}, {0.5f, 0xFF, 0x3F},     {-0.5f, 0x01, 0xC0}, {0.99999f, 0xFE, 0x7F},
      {NAN, 0x00, 0x00},   {INFINITY, 0xFF, 0x7F},
  };
  for (const auto& c : cases) {
    const float one[] = {c.in};
    const auto bytes = encode_pcm_s16le(one);
    ASSERT_EQ(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], c.lo) << c.in;
    EXPECT_EQ(bytes[1], c.hi) << c.in;
  }
}

TEST(CallLevel, LevelsAndSoundTimes) {
  // 1600 samples at 16000 per second are 100 ms of a 440 Hz tone.
  std::vector<float> sine(1600);
  for (std::size_t i = 0; i < sine.size(); ++i)
    sine[i] = static_cast<float>(std::sin(2 * std::numbers::pi * 440 * i / 16000.0));
  struct Case {
    std::vector<float> samples;
    float level;
    bool sound;
  };
  // The steady chunks show a gain of 12: 0.05 gives 0.6 and 0.02 gives 0.24, while the loud sine
  // is held at 1. Sound must exceed 0.02, so 0.02 itself does not count and 0.0201 does. A NaN
  // sample neither spoils nor lowers the level of its neighbours.
  const Case cases[] = {
      {{}, 0.0f, false},
      {sine, 1.0f, true},
      {std::vector<float>(100, 0.05f), 0.6f, true},
      {std::vector<float>(100, 0.02f), 0.24f, false},
      {std::vector<float>(100, 0.0201f), 0.2412f, true},
      {{0.05f, NAN, 0.05f}, 0.6f, true},
  };
  ManualClock clock;
  for (const auto& c : cases) {
    Recorded rec;
    CallApp app = rec.app(clock);
    CallSoundTimes sounds;
    auto meter = new_call_level_meter(true, clock);
    // Starting from a peak of 0.5 lets the last check show that a quieter chunk leaves the
    // window's peak alone.
    meter.peak = 0.5f;
    emit_call_level(meter, app, sounds, c.samples);
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].first, "interview-level");
    const Json p = Json::parse(rec.events[0].second);
    EXPECT_EQ(p["speaker"], "you");
    EXPECT_NEAR(p["level"].get<double>(), c.level, 1e-3);
    EXPECT_EQ(sounds.you.load() != 0, c.sound);
    // A meter made with true reports for "you", so the other side's sound time must stay
    // untouched.
    EXPECT_EQ(sounds.them.load(), 0u);
    EXPECT_GE(meter.peak, 0.5f);  // never lowered within the window
  }
}

TEST(CallLevel, PeakLineEveryTenSecondsWithItsOwnWindow) {
  ManualClock clock;
  Recorded rec;
  CallApp app = rec.app(clock);
  CallSoundTimes sounds;
  auto meter = new_call_level_meter(false, clock);
  // 250 chunks of 100 ms cover two full windows and half of a third, which gives no line. The loud
  // chunks fill just the first 10 s, so a peak carried over would show up as 0.3127 again in the
  // second line.
  for (int i = 0; i < 250; ++i) {  // 25 s of chunks
    std::vector<float> chunk(1600, i < 100 ? 0.31268f : 0.1f);
    clock.advance(std::chrono::milliseconds(100));
    emit_call_level(meter, app, sounds, chunk);
  }
  EXPECT_EQ(rec.lines,
            (std::vector<std::string>{"[interview] call level over the last 10s: peak 0.3127",
                                      "[interview] call level over the last 10s: peak 0.1000"}));
  EXPECT_NE(sounds.them.load(), 0u);
}

TEST(CallFeed, SkipsWithoutWaitingAndLogsAStretchOnce) {
  auto [send, recv] = make_call_audio_queue(64);
  std::vector<std::string> lines;
  LogLine log = [&](std::string_view l) { lines.emplace_back(l); };
  std::uint64_t skipped = 0;
  // These 64 chunks fill the queue exactly, so the next one finds no room.
  for (int i = 0; i < 64; ++i)
    ASSERT_TRUE(feed_channel_audio(send, {{0.1f}, 0}, skipped, "mic", log));
  // A full queue still returns true: the chunk is counted as skipped, and the caller goes on. The
  // first skip writes the line, the other 24 are silent.
  for (int i = 0; i < 25; ++i)
    ASSERT_TRUE(feed_channel_audio(send, {{0.1f}, 0}, skipped, "mic", log));
  EXPECT_EQ(skipped, 25u);
  // Reading one chunk frees one place. The next feed then succeeds, reports the skipped stretch
  // and sets the count back to zero. At 100 ms a chunk, 25 chunks are 2.5 s, shown as ~2s.
  ASSERT_TRUE(recv.try_recv());
  ASSERT_TRUE(feed_channel_audio(send, {{0.2f}, 7}, skipped, "mic", log));
  EXPECT_EQ(skipped, 0u);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[interview] mic: transcription isn't keeping up (reconnecting?); "
                       "recording continues",
                       "[interview] mic: transcription caught up after skipping 25 chunk(s) "
                       "(~2s; still recorded)"}));
  // One skipped chunk: count 1, 0 seconds.
  lines.clear();
  // The queue is full again after the feed above, so this chunk is skipped and starts a new
  // stretch.
  ASSERT_TRUE(feed_channel_audio(send, {{}, 0}, skipped, "call", log));
  ASSERT_TRUE(recv.try_recv());
  ASSERT_TRUE(feed_channel_audio(send, {{}, 0}, skipped, "call", log));
  EXPECT_EQ(lines.back(),
            "[interview] call: transcription caught up after skipping 1 chunk(s) (~0s; still "
            "recorded)");
  // The receiver goes: closed, no line.
  lines.clear();
  { auto gone = std::move(recv); }
  // The queue holds 64 chunks at this point, so the false result shows that a closed queue is told
  // apart from a full one, which would have returned true.
  EXPECT_FALSE(feed_channel_audio(send, {{}, 0}, skipped, "call", log));
  EXPECT_TRUE(lines.empty());
}

// Builds one token. A null argument leaves its key out altogether, and taking Json rather than a
// fixed type lets the tests pass speakers and times of the wrong kind.
Json tok(std::string text, bool fin, Json speaker = nullptr, Json start = nullptr,
         Json end = nullptr) {
  Json t = {{"text", text}, {"is_final", fin}};
  if (!speaker.is_null()) t["speaker"] = speaker;
  if (!start.is_null()) t["start_ms"] = start;
  if (!end.is_null()) t["end_ms"] = end;
  return t;
}

TEST(CallTokens, Fixtures) {
  {  // a final word over two tokens, string and integer speaker, then <end>
    TokenAccumulator acc;
    acc.part = 2;
    // The speaker "1" and the number 1 count as the same person, so the two tokens join into one
    // word. It runs from the first token's start, 120, to the last one's end, 260, and takes its
    // part number from the accumulator.
    auto r = parse_stt_tokens(acc, Json::array({tok("Hel", true, "1", 120, 200),
                                                tok("lo", true, 1, 200, 260), tok("<end>", true)}));
    ASSERT_EQ(r.finished.size(), 1u);
    EXPECT_EQ(r.finished[0], (Utterance{"Hello", UtteranceSpeaker{"1", 2}, 120, 260}));
    EXPECT_EQ(r.partial, "");
  }
  {  // a speaker change finishes the earlier words; the new word begins the partial
    TokenAccumulator acc;
    auto r =
        parse_stt_tokens(acc, Json::array({tok("Hi there", true, "1", 0, 10),
                                           tok(" Bye", true, "2", 500, 600), tok(" now", false)}));
    ASSERT_EQ(r.finished.size(), 1u);
    EXPECT_EQ(r.finished[0].text, "Hi there");
    EXPECT_EQ(r.partial, "Bye now");
    auto last = take_stt_utterance(acc);
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, (Utterance{"Bye", UtteranceSpeaker{"2", 0}, 500, 600}));
  }
  {  // start_ms as a float is ignored; the next final token gives it
    TokenAccumulator acc;
    auto r = parse_stt_tokens(
        acc, Json::array({tok("a", true, nullptr, 120.0), tok("b", true, nullptr, 300)}));
    EXPECT_EQ(r.partial, "ab");
    auto u = take_stt_utterance(acc);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->start_ms, 300u);
    EXPECT_FALSE(u->speaker);
  }
  {  // words without a speaker are finished when a speaker arrives; -1 and 2.5 name none
    TokenAccumulator acc;
    auto r = parse_stt_tokens(
        acc, Json::array({tok("x", true, -1), tok("y", true, 2.5), tok("z", true, "3"),
                          tok("<fin>", false), tok("<fin>", true), tok("<fin>", true)}));
    ASSERT_EQ(r.finished.size(), 2u);
    EXPECT_FALSE(r.finished[0].speaker);
    EXPECT_EQ(r.finished[0].text, "xy");
    EXPECT_EQ(r.finished[1].speaker, (UtteranceSpeaker{"3", 0}));
    // The speaker stays set after the words are taken.
    EXPECT_EQ(acc.speaker, "3");
  }
  {  // blanks only: nothing, times cleared, speaker kept
    // The text is a space and a no-break space, and both count as blank. The times must be cleared
    // even so, or the next words would inherit the start of 5.
    TokenAccumulator acc{" \u00a0", "4", 1, 5, 6};
    EXPECT_FALSE(take_stt_utterance(acc));
    EXPECT_FALSE(acc.start_ms);
    EXPECT_EQ(acc.speaker, "4");
    // Anything but a list is treated as holding no tokens.
    auto r = parse_stt_tokens(acc, Json("not a list"));
    EXPECT_TRUE(r.finished.empty());
  }
}

TEST(CallEcho, OfTheOtherSide) {
  struct Case {
    std::string line, reference;
    bool echo;
  };
  // In the first case six of the line's seven words match, which is enough. In the third all five
  // words occur in the right order, yet with others between them they are no echo. Case and
  // punctuation are ignored, as "LET'S" against "lets" shows.
  const Case cases[] = {
      {"thanks so much for having me today", "thanks so much for having me", true},
      {"one two three four", "one two three four", false},  // under five words
      {"alpha beta gamma delta epsilon", "alpha x beta y gamma z delta w epsilon", false},
      {"Okay, so LET'S begin now.", "okay so lets begin now", true},
      {"anything at all said here", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_echo_of(c.line, c.reference), c.echo) << c.line;
  // The two echo tests split words differently. echo_words drops punctuation inside a word, so
  // "Don't-stop" becomes one word; speaker_echo_words splits at the hyphen and keeps the plain
  // apostrophe.
  EXPECT_EQ(echo_words("Don't-stop, NOW!"), (std::vector<std::string>{"dontstop", "now"}));
  EXPECT_EQ(speaker_echo_words("Don't-stop, NOW!"),
            (std::vector<std::string>{"don't", "stop", "now"}));
  // The curly apostrophe is not kept like the plain one; it separates words.
  EXPECT_EQ(speaker_echo_words("don\u2019t"), (std::vector<std::string>{"don", "t"}));
}

TEST(CallEcho, OfTheSpeakers) {
  // A line of three words must equal a whole spoken line, so a longer one that contains it does
  // not count.
  EXPECT_TRUE(is_speaker_echo("see you soon", {"nothing", "See you, soon!"}));
  EXPECT_FALSE(is_speaker_echo("see you soon", {"see you soon then"}));
  // Longer lines are compared by shared words in whatever order: four of six are enough here,
  // three of six are not.
  EXPECT_TRUE(is_speaker_echo("we can meet on monday morning", {"monday we meet can"}));
  EXPECT_FALSE(is_speaker_echo("we can meet on monday morning", {"monday we meet"}));
  EXPECT_FALSE(is_speaker_echo("anything", {}));
  // The two texts are equal but contain no words, so there is nothing to call an echo.
  EXPECT_FALSE(is_speaker_echo("...", {"..."}));
}

TEST(CallEcho, YouLinesAgainstTheOtherSidesLastTenSeconds) {
  ManualClock clock;
  Recorded rec;
  auto s = rec.session(clock);
  emit_call_segment(*s, SpeakerSide::Them, "Speaker 1", "thanks so much for having me", 0, 10);
  clock.advance(std::chrono::seconds(3));
  // A dropped echo leaves no trace but the log line: no event, no queued line and no mark that
  // "you" were heard. Six of its seven words match the line spoken 3 s before.
  emit_call_segment(*s, SpeakerSide::You, std::nullopt, "thanks so much for having me today", 3000,
                    4000);
  EXPECT_EQ(rec.lines.back(), "[call] dropped an echo of the other side (7 words)");
  EXPECT_EQ(s->heard_you.load(), 0u);
  EXPECT_EQ(rec.events.size(), 1u);
  EXPECT_EQ(s->pending_lines.copy().size(), 1u);

  clock.advance(std::chrono::seconds(8));  // 11 s after the other side's line
  emit_call_segment(*s, SpeakerSide::You, std::nullopt, "thanks so much for having me today", 11000,
                    12000);
  EXPECT_EQ(s->heard_you.load(), 1u);
  EXPECT_EQ(rec.events.back().first, "interview-segment");
  // The event carries no times while the queued line below has t0_ms and t1_ms. Both are compared
  // as text, so the order of the keys is fixed by these checks too.
  EXPECT_EQ(rec.events.back().second,
            R"({"speaker":"you","label":null,"text":"thanks so much for having me today"})");
  const auto queued = s->pending_lines.copy();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(
      queued[0].dump(),
      R"({"label":"Speaker 1","speaker":"them","t0_ms":0,"t1_ms":10,"text":"thanks so much for having me"})");

  // The 25th line pushes out the oldest, whatever its side.
  for (int i = 0; i < 23; ++i)
    emit_call_segment(*s, SpeakerSide::You, std::nullopt, "x" + std::to_string(i), 0, 0);
  const auto kept = s->recent_lines.copy();
  // Two lines were stored above, since the echo never was, and 23 more make 25. The front now
  // being a "you" line proves that the other side's opening line is the one pushed out.
  ASSERT_EQ(kept.size(), kRecentLines);
  EXPECT_EQ(kept.front().side, SpeakerSide::You);
}

TEST(CallLabels, RejoinDates) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> ms;
  };
  const std::int64_t y2024 = 1704067200000;
  // A time without a zone is read as UTC, and the only offset accepted is zero. Fractions are cut
  // to milliseconds, .123456 to 123. Day 31 passes for February and runs on: 2024 has 29 February
  // days, so it lands on 2 March. Month 13, hour 24, a bare date and times before 1970 give
  // nothing.
  const Case cases[] = {
      {"2024-01-01T00:00:00Z", y2024},
      {"2024-01-01 00:00:00+00:00", y2024},
      {"2024-02-31T00:00:00Z", 1709337600000},  // runs into 2 March
      {"2024-03-02T00:00:00Z", 1709337600000},
      {"2024-01-01T10:20", y2024 + (10 * 3600 + 20 * 60) * 1000},
      {"2024-01-01T00:00:00.5Z", y2024 + 500},
      {"2024-01-01T00:00:00.123456Z", y2024 + 123},
      {"2024-01-01T00:00:00+02:00", std::nullopt},
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"2024-01-01", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-01-01T24:00:00Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_started_at(c.text), c.ms) << c.text;
}

TEST(CallLabels, NextPartAndHighestSpeaker) {
  struct Case {
    std::vector<std::string> labels;
    std::uint32_t next, highest;
  };
  // A label without a part counts as part 1, and so does an empty list, so the next part is at
  // least 2. A highest part of 3 gives 4. The part must be a number and close the label: "(part
  // x)" and "(part 3) then" are ignored, though their speaker numbers 2 and 5 are still read.
  const Case cases[] = {
      {{"Speaker 1", "Speaker 2 (part 3)", "Ana"}, 4, 2},
      {{}, 2, 0},
      {{"Speaker 1"}, 2, 1},
      {{"Speaker 1", "Speaker 3"}, 2, 3},
      {{"Speaker 3 (part 2)"}, 3, 3},
      {{"Speaker 2 (part x)", "Speaker 5 (part 3) then"}, 2, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_part_number(c.labels), c.next);
    EXPECT_EQ(highest_speaker_number(c.labels), c.highest);
  }
  // Entries that are not objects or have no text label are passed over, and a label's spaces are
  // kept as they are.
  EXPECT_EQ(collect_line_labels(Json::parse(R"([{"label":" A "},{"label":3},"x",{}])")),
            (std::vector<std::string>{" A "}));
}

TEST(CallLabels, LiveCallStatusAndDecision) {
  // The id is trimmed, the mode put in lower case, and the source "extension" is reported as
  // "chrome".
  auto st = parse_live_call_status(Json::parse(
      R"({"data":{"session_id":"  abc_1 ","mode":"Meeting","source":"extension","started_at":"2024-01-01T00:00:00Z","stt_context":{"a":1}}})"));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->session_id, "abc_1");
  EXPECT_EQ(st->mode, "meeting");
  EXPECT_EQ(st->started_by, "chrome");
  EXPECT_EQ(st->started_at_ms, 1704067200000);
  // A data key that is present but null ends the reading; the session_id beside it is not used
  // instead.
  EXPECT_FALSE(parse_live_call_status(Json::parse(R"({"data":null,"session_id":"a"})")));
  EXPECT_FALSE(parse_live_call_status(Json::parse(R"({"session_id":"a.b"})")));
  // An empty session_id is likewise not replaced by the id key.
  EXPECT_FALSE(parse_live_call_status(Json::parse(R"({"session_id":"","id":"ok"})")));
  EXPECT_FALSE(parse_live_call_status(Json::parse(R"({"id":"a","ended":true})")));
  EXPECT_FALSE(parse_live_call_status(Json::parse(R"({"id":"a","status":"ended"})")));
  // A call counts as ended by the boolean true or the status text "ended". Values of other types,
  // such as the text "true" or the number 3, are ignored.
  EXPECT_TRUE(parse_live_call_status(Json::parse(R"({"id":"a","ended":"true","status":3})")));

  LiveCallStatus desktop{"s1", "meeting", "desktop", std::nullopt, nullptr};
  LiveCallStatus other{"s1", "meeting", "", std::nullopt, nullptr};
  // With the last argument true, a call begun on the desktop is rejoined at once while one of
  // unknown origin is merely offered. With false, that one is rejoined too.
  EXPECT_TRUE(std::holds_alternative<RejoinCall>(choose_rejoin_action({}, desktop, {}, true)));
  EXPECT_TRUE(std::holds_alternative<OfferCall>(choose_rejoin_action({}, other, {}, true)));
  EXPECT_TRUE(std::holds_alternative<RejoinCall>(choose_rejoin_action({}, other, {}, false)));
  // Asking for "s2" while "s1" is the live call leads to nothing, so a page cannot land in a
  // different call from the one it named.
  EXPECT_TRUE(std::holds_alternative<IgnoreCall>(choose_rejoin_action({}, other, "s2", false)));
  EXPECT_TRUE(std::holds_alternative<AlreadyInCall>(choose_rejoin_action("x", other, {}, false)));
  // A mode that is not recognised makes the call ignored, even where it would otherwise be
  // rejoined.
  other.mode = "meeting call";
  EXPECT_TRUE(std::holds_alternative<IgnoreCall>(choose_rejoin_action({}, other, {}, false)));
}

TEST(CallMeet, DetectionTable) {
  struct Case {
    std::string app, title;
    bool meet;
  };
  // The application name is trimmed and compared whole without regard to case, so "chrome.exe" and
  // "Chromebook" fail. The title needs "Meet" with a capital, one of three kinds of dash, and a
  // code of 3, 4 and 3 lower-case letters. A meeting address with such a code matches as well,
  // with a query or closing slash allowed.
  const Case cases[] = {
      {"chrome", "Meet - abc-defg-hij - Google Chrome", true},
      {"Google Chrome", "Meet \u2013 abc-defg-hij", true},
      {" Chrome Canary ", "Meet \u2014 abc-defg-hij", true},
      {"MSEdge", "Meet - abc-defg-hij", true},
      {"notepad", "Meet - abc-defg-hij", false},
      {"chrome.exe", "Meet - abc-defg-hij", false},
      {"brave", "Meet - abc-defg-hij", false},
      {"firefox", "Meet - abc-defg-hij", false},
      {"Chromebook", "Meet - abc-defg-hij", false},
      {"chrome", "Meet - ABC-DEFG-HIJ", false},
      {"chrome", "Meet - abcd-efg-hij", false},
      {"chrome", "Meet - abc-defg-hij-klm", false},
      {"chrome", "Meet - Home", false},
      {"chrome", "meet - abc-defg-hij", false},
      {"chrome", "https://meet.google.com/abc-defg-hij?authuser=0", true},
      {"chrome", "meet.google.com/abc-defg-hij/", true},
      {"chrome", "Meet - abc-defg-hij meet.google.com/landing", false},
      {"chrome", "   ", false},
      {"chrome", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detect_meet_call(c.app, c.title), c.meet) << c.app << " | " << c.title;
}

TEST(CallContact, StateChangesOnceAndSpeakerNames) {
  ManualClock clock;
  Recorded rec;
  CallSession s;
  s.app = rec.app(clock);
  // A session starts out as connected, so a first report of success changes nothing and stays
  // silent.
  set_server_connection(s, false);
  EXPECT_TRUE(rec.events.empty());
  // The argument says whether contact is lost, the reverse of the event's "ok". Three failures in
  // a row make one event and one log line.
  for (int i = 0; i < 3; ++i) set_server_connection(s, true);
  set_server_connection(s, false);
  EXPECT_EQ(rec.lines, (std::vector<std::string>{"[interview] connection to Talvoruna lost",
                                                 "[interview] connection to Talvoruna back"}));
  ASSERT_EQ(rec.events.size(), 2u);
  EXPECT_EQ(rec.events[0].second, R"({"ok":false})");
  EXPECT_EQ(rec.events[1].second, R"({"ok":true})");

  rec.events.clear();
  rec.lines.clear();
  // A reply without speaker_names is left alone entirely, so even its hints_active does not switch
  // the captions on.
  apply_server_speaker_names(s, Json::parse(R"({"data":{"hints_active":true}})"));
  EXPECT_TRUE(rec.events.empty());
  EXPECT_FALSE(s.meet_captions.load());
  const auto reply = Json::parse(
      R"({"data":{"speaker_names":{"Speaker 1":"  Ana ","Speaker 2":"","Speaker 3":7}}})");
  // Names are trimmed, and those that are empty or not text are left out, so one of the three
  // remains.
  apply_server_speaker_names(s, reply);
  ASSERT_EQ(rec.events.size(), 1u);
  EXPECT_EQ(rec.events[0].second, R"({"names":{"Speaker 1":"Ana"},"meet":false})");
  // The same reply again changes nothing and must not send a second event.
  apply_server_speaker_names(s, reply);
  EXPECT_EQ(rec.events.size(), 1u);
  // An empty map is still a change: it clears the names held so far, unlike a missing one.
  apply_server_speaker_names(s,
                             Json::parse(R"({"data":{"speaker_names":{},"hints_active":true}})"));
  EXPECT_EQ(rec.events.back().second, R"({"names":{},"meet":true})");
  EXPECT_EQ(rec.lines, (std::vector<std::string>{"[interview] meet captions connected"}));

  EXPECT_EQ(end_reason_for_status(401), EndReason::SignedOut);
  EXPECT_EQ(end_reason_for_status(410), EndReason::SessionGone);
  // Other failures give no end reason, so a server error or a refused request does not by itself
  // end the call.
  for (int code : {400, 403, 500}) EXPECT_EQ(end_reason_for_status(code), std::nullopt);
  // The id is percent-encoded, so a slash in it cannot be taken for a further step of the path.
  EXPECT_EQ(call_session_url("https://x", "a/b c", "/state"),
            "https://x/api/interview/sessions/a%2Fb%20c/state");
}

TEST(CallSnapshot, QuestionPickingAndTrackTimes) {
  const SteadyTime t0{};
  using std::chrono::seconds;
  auto line = [&](SpeakerSide side, std::string text, int at,
                  std::optional<std::string> label = {}) {
    return TranscriptLine{std::move(text), std::move(label), side, t0 + seconds(at)};
  };
  const auto T = SpeakerSide::Them, Y = SpeakerSide::You;
  EXPECT_EQ(collect_recent_lines({}, {}), "");
  // The other side's last words are preferred to the newer "D". The 5 s pause between "B" and "C"
  // cuts off what came before.
  EXPECT_EQ(collect_recent_lines(
                {line(T, "A", 0), line(T, "B", 3), line(T, "C", 8), line(Y, "D", 9)}, {}),
            "C");
  // At most four lines are joined, so the oldest of the five is left out.
  EXPECT_EQ(collect_recent_lines({line(T, "1", 0), line(T, "2", 1), line(T, "3", 2),
                                  line(T, "4", 3), line(T, "5", 4)},
                                 {}),
            "2 3 4 5");
  // The other side's line is 31 s older than "me" and no longer counts, so the own line is used
  // instead.
  EXPECT_EQ(collect_recent_lines({line(T, "old", 0), line(Y, "me", 31)}, {}), "me");
  EXPECT_EQ(collect_recent_lines({line(T, "q", 0), line(Y, "me", 1)}, t0 + seconds(5)), "q");
  // The last line belongs to "A", so A's lines are gathered. B's lines in between are skipped
  // without ending the run, and the 3 s pauses within it are short enough.
  EXPECT_EQ(
      collect_recent_lines({line(T, "a1", 0, "A"), line(T, "b1", 1, "B"), line(T, "a2", 3, "A"),
                            line(T, "b2", 4, "B"), line(T, "a3", 6, "A")},
                           {}),
      "a1 a2 a3");

  EXPECT_EQ(last_chars("0123456789", 4000), "0123456789");
  std::string long_text = "\u00e9\u00e9" + std::string(4000, 'x');
  EXPECT_EQ(last_chars(long_text, 4000), std::string(4000, 'x'));

  Utterance u{"hi", std::nullopt, 1000, 900};
  // Without a run to map through, start and end both fall on the limit given as the last argument.
  EXPECT_EQ(map_utterance_to_track(u, {}, 5000),
            (std::pair<std::uint64_t, std::uint64_t>{5000, 5000}));
  // At 16 samples per ms, the start of 1000 ms is sample 16000. The run sets sample 0 at track
  // sample 32000, so the start lies at 48000, or 3000 ms. A limit of 2500 cuts it to 2500. The end
  // of 900 ms would map to 2900 and is raised to the start.
  const std::vector<TrackRun> runs{{0, 32000, 100000}};
  EXPECT_EQ(map_utterance_to_track(u, runs, 5000).first, 3000u);
  EXPECT_EQ(map_utterance_to_track(u, runs, 2500).first, 2500u);
  EXPECT_EQ(map_utterance_to_track(u, runs, 5000).second, 3000u);  // end before start: start

  // std::get throws if the answer holds another alternative, so an unexpected kind of answer fails
  // the test.
  auto label = [](const SpeakerLabelAnswer& a) { return std::get<std::optional<std::string>>(a); };
  EXPECT_EQ(label(call_speaker_name(nullptr, {"x", UtteranceSpeaker{"3", 1}, {}, {}}, 0, 0)),
            "Speaker 3");
  // The part is written out from the second one on in these labels' scheme; part 1 above has no
  // suffix.
  EXPECT_EQ(label(call_speaker_name(nullptr, {"x", UtteranceSpeaker{"3", 3}, {}, {}}, 0, 0)),
            "Speaker 3 (part 3)");
  EXPECT_EQ(label(call_speaker_name(nullptr, {"x", std::nullopt, {}, {}}, 0, 0)), std::nullopt);
  EXPECT_EQ(answer_line_objects({{SpeakerSide::Them, std::nullopt, "q"}}).dump(),
            R"([{"label":null,"speaker":"them","text":"q"}])");
}

TEST(CallSnapshot, SnapshotAndRelabel) {
  ManualClock clock;
  Recorded rec;
  auto s = rec.session(clock);
  emit_call_segment(*s, SpeakerSide::Them, "Speaker 2", "hello there", 0, 1);
  // A partial of blanks is left out of the snapshot. One with text is trimmed and follows the
  // finished lines, hence two entries and not three.
  s->partial_them.with([](std::string& p) { p = "   "; });
  s->partial_you.with([](std::string& p) { p = " typing "; });
  auto snap = snapshot_transcript(*s);
  ASSERT_EQ(snap.size(), 2u);
  EXPECT_EQ(snap[1].text, "typing");
  EXPECT_EQ(snap[1].side, SpeakerSide::You);
  // No line bears "Speaker 9", so this first call must leave the stored lines as they are.
  relabel_lines(*s, "Speaker 9", "Ana");
  relabel_lines(*s, "Speaker 2", "Ana");
  EXPECT_EQ(s->recent_lines.copy().front().label, "Ana");
  // Lines still waiting in the queue are renamed as well, or they would go out under the old
  // label.
  EXPECT_EQ(s->pending_lines.copy().front()["label"], "Ana");
}

TEST(CallSnapshot, ALineNamedBeforeAMergeButStoredAfterItTakesTheKeptLabel) {
  ManualClock clock;
  Recorded rec;
  auto s = rec.session(clock);
  // Person 3 folded into 2, then 2 into 1; the lines named "Speaker 3" or
  // "Speaker 2" by then arrive afterwards.
  relabel_lines(*s, "Speaker 3", "Speaker 2");
  // The two merges form a chain. A late "Speaker 3" has to follow both steps, 3 to 2 and 2 to 1,
  // while "Speaker 4" was never merged and keeps its name.
  relabel_lines(*s, "Speaker 2", "Speaker 1");
  emit_call_segment(*s, SpeakerSide::Them, "Speaker 2", "late line", 0, 1);
  emit_call_segment(*s, SpeakerSide::Them, "Speaker 3", "later line", 1, 2);
  emit_call_segment(*s, SpeakerSide::Them, "Speaker 4", "someone else", 2, 3);
  const auto kept = s->recent_lines.copy();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].label, "Speaker 1");
  EXPECT_EQ(kept[1].label, "Speaker 1");
  EXPECT_EQ(kept[2].label, "Speaker 4");
  const auto queued = s->pending_lines.copy();
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[0]["label"], "Speaker 1");
  EXPECT_EQ(queued[1]["label"], "Speaker 1");
  EXPECT_EQ(queued[2]["label"], "Speaker 4");
  ASSERT_EQ(rec.events.size(), 3u);
  EXPECT_EQ(rec.events[0].second, R"({"speaker":"them","label":"Speaker 1","text":"late line"})");
  EXPECT_EQ(rec.events[1].second, R"({"speaker":"them","label":"Speaker 1","text":"later line"})");
  // A merge back into the label a merge took away gives that label its lines again.
  relabel_lines(*s, "Speaker 1", "Speaker 2");
  // Had the old step from 2 to 1 stayed beside the new one from 1 to 2, the two would form a
  // circle. Both labels now end at "Speaker 2".
  emit_call_segment(*s, SpeakerSide::Them, "Speaker 2", "back", 3, 4);
  emit_call_segment(*s, SpeakerSide::Them, "Speaker 1", "gone", 4, 5);
  EXPECT_EQ(s->recent_lines.copy()[3].label, "Speaker 2");
  EXPECT_EQ(s->recent_lines.copy()[4].label, "Speaker 2");
}

TEST(CallClock, UnixMillisAndLiveInfo) {
  // Times before 1970 are held at 0, since the unsigned result could not express them. Below,
  // 1999.6 ms is cut to 1999, not rounded.
  EXPECT_EQ(unix_ms(SystemTime{} - std::chrono::seconds(5)), 0u);
  EXPECT_EQ(unix_ms(SystemTime{} + std::chrono::microseconds(1999600)), 1999u);
  ManualClock clock;
  CallSession s;
  s.app.clock = &clock;
  s.id = "s";
  s.mode = "coding";
  s.start_instant = clock.now() - std::chrono::seconds(125);
  // By the wall clock this call would begin 10 s from now. The elapsed time must come from
  // start_instant, which gives 125 s whatever the wall clock does.
  s.start_time = clock.system_now() + std::chrono::seconds(10);  // the wall clock went back
  EXPECT_EQ(snapshot_live_info(s).elapsed_secs, 125u);
}

}  // namespace
}  // namespace tv::call
