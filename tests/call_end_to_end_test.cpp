// One call from start to stop through the page commands, in process: the
// service and the real-time transcription server are fakes on 127.0.0.1,
// the microphone and the computer's
// sound output are scripted devices fed with generated speech-like audio
// (both at 48 kHz stereo, so both sides are resampled), and the call's
// lines reach the service before the stop ends the session there. The
// recording left behind is checked with sox as well as by its header.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <numbers>
#include <set>

#include "call/call_command_wiring.h"
#include "call/call_lines.h"
#include "call/live_channel.h"
#include "fake_soniox/fake_soniox.h"
#include "support/call_rig.h"
#include "support/page_call.h"
#include "support/sanitizer_time.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tv::json::Json;
using tv::testing::CallRig;
using tv::testing::FakeReply;

namespace {

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::uint32_t le32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

}  // namespace

TEST(CallEndToEnd, StartStreamBothSidesSendTheLinesStopAndKeepAStereoRecording) {
  auto audio = std::make_shared<tv::port::FakeAudioHost>();
  // What each side's channel was handed; the channel stands in for the live
  // transcription, so the lines are put in below the way a channel hands
  // them on. With the live channel plugged in, the fake real-time server
  // answers this audio with tokens and those lines come from the channel
  // itself.
  std::atomic<std::uint64_t> them_samples{0}, you_samples{0};
  CallRig::Options o;
  o.real_time = true;
  o.audio = audio;
  o.channel = [&](tv::call::CallApp, std::shared_ptr<tv::call::CallSession>,
                  tv::call::SpeakerSide side, tv::call::AudioQueueReceiver queue) {
    while (auto chunk = queue.recv())
      (side == tv::call::SpeakerSide::Them ? them_samples : you_samples) += chunk->samples.size();
  };
  CallRig rig(o);
  rig.serve_call("e2e-1");

  tv::bridge::CommandRegistry registry;
  tv::call::register_call_commands(registry, rig.engine);
  auto started = tv::testing::call_as_page(registry, rig.pool, "start_interview",
                                           R"({"mode":"meeting"})", "island");
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, R"("e2e-1")");
  auto session = rig.engine->current_call_session();
  ASSERT_TRUE(session);

  // Three seconds of both voices, delivered in real time.
  tv::testing::speak_both_sides(*audio, [](int tick) { return tick < 300; });
  tv::call::emit_call_segment(*session, tv::call::SpeakerSide::Them, "Speaker 1",
                              "shall we begin with the numbers", 200, 1400);
  tv::call::emit_call_segment(*session, tv::call::SpeakerSide::You, std::nullopt,
                              "yes the first quarter went well", 1600, 2800);
  session.reset();

  auto stopped = tv::testing::call_as_page(registry, rig.pool, "stop_interview",
                                           R"({"reason":"user stop"})", "island");
  ASSERT_TRUE(stopped) << stopped.error();
  ASSERT_TRUE(rig.journal.wait_event("recording-ready"));

  // Both sides streamed about three seconds of 16 kHz audio.
  EXPECT_GT(them_samples.load(), 16000u * 2);
  EXPECT_GT(you_samples.load(), 16000u * 2);
  // The lines reached the service, then the session was ended there.
  std::vector<std::string> texts;
  for (const auto& batch : rig.segment_batches("e2e-1"))
    for (const auto& line : batch)
      texts.push_back(line["speaker"].get<std::string>() + ": " + line["text"].get<std::string>());
  EXPECT_EQ(texts, (std::vector<std::string>{"them: shall we begin with the numbers",
                                             "you: yes the first quarter went well"}));
  const auto paths = [&] {
    std::vector<std::string> p;
    for (const auto& r : rig.service.requests())
      if (r.path.find("/heartbeat") == std::string::npos) p.push_back(r.method + " " + r.path);
    return p;
  }();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.back(), "POST /api/interview/sessions/e2e-1/end");
  const Json out = Json::parse(rig.journal.events_named("interview-stopped").at(0));
  EXPECT_EQ(out["saved"], true);
  EXPECT_EQ(out["discarded"], false);
  EXPECT_EQ(out["recording_id"], "e2e-1");
  EXPECT_EQ(out["needs_recovery"], false);

  const fs::path wav = rig.dir.path() / "e2e-1" / "recording.wav";
  ASSERT_TRUE(fs::exists(wav));
  std::ifstream in(wav, std::ios::binary);
  std::string header(44, '\0');
  in.read(header.data(), 44);
  EXPECT_EQ(header.substr(0, 4), "RIFF");
  EXPECT_EQ(header[22], 2) << "two channels";
  EXPECT_EQ(le32(header, 24), 16000u);
  EXPECT_EQ(run("soxi -c '" + wav.string() + "'"), "2");
  EXPECT_EQ(run("soxi -r '" + wav.string() + "'"), "16000");
  const double seconds = std::stod(run("soxi -D '" + wav.string() + "'"));
  EXPECT_GT(seconds, 2.5);
  EXPECT_LT(seconds, 10.0);
  EXPECT_EQ(rig.cloud_wakes.load(), 1) << "a kept, ready recording wakes the copy to the account";
}

// The same call with both live channels: each side streams its audio over
// TLS to the fake real-time server, whose words come back as each side's
// line, and those lines are what reach the service.
TEST(CallEndToEnd, BothLiveChannelsTurnTheServersWordsIntoTheCallsLines) {
  auto audio = std::make_shared<tv::port::FakeAudioHost>();
  tv::testing::FakeSoniox soniox;
  // Which side connects first is not fixed, so each connection says its
  // own words and the test looks for both.
  auto words = [](const char* a, const char* b) {
    tv::testing::SonioxScript script;
    script.after_audio = {std::string(R"({"tokens":[{"text":")") + a +
                          R"(","start_ms":10,"end_ms":40,"is_final":true},{"text":" )" + b +
                          R"(","start_ms":40,"end_ms":90,"is_final":true},)"
                          R"({"text":"<end>","is_final":true}]})"};
    return script;
  };
  soniox.set_scripts({words("shall we", "begin"), words("the first", "quarter")});
  tv::call::LiveChannelDeps deps;
  deps.keys = std::make_shared<tv::call::ServiceSttKeys>();
  deps.url = soniox.url();
  deps.ca_pem = soniox.ca_pem();
  auto live = std::make_shared<tv::call::LiveChannelTasks>(deps);

  CallRig::Options o;
  o.real_time = true;
  o.audio = audio;
  o.channel = tv::testing::live_channels(live);
  CallRig rig(o);
  rig.serve_call("e2e-2");
  rig.service.on("POST", "/api/soniox/temp-key",
                 FakeReply::json(200, R"({"data":{"api_key":"temp-key-1"}})"));

  tv::bridge::CommandRegistry registry;
  tv::call::register_call_commands(registry, rig.engine);
  auto started = tv::testing::call_as_page(registry, rig.pool, "start_interview",
                                           R"({"mode":"meeting"})", "island");
  ASSERT_TRUE(started) << started.error();

  // Both voices in real time until both lines have reached the service
  // (the microphone's line waits a moment for a possible echo first).
  auto sent_texts = [&] {
    std::vector<std::string> texts;
    for (const auto& batch : rig.segment_batches("e2e-2"))
      for (const auto& line : batch) texts.push_back(line["speaker"].get<std::string>());
    return texts;
  };
  tv::testing::speak_both_sides(*audio,
                                [&](int tick) { return tick < 1000 && sent_texts().size() < 2; });
  auto stopped = tv::testing::call_as_page(registry, rig.pool, "stop_interview",
                                           R"({"reason":"user stop"})", "island");
  ASSERT_TRUE(stopped) << stopped.error();
  ASSERT_TRUE(rig.journal.wait_event("recording-ready"));

  // Two connections, each opened with the service's temporary key in its
  // handshake, each given audio.
  const auto connections = soniox.connections();
  ASSERT_EQ(connections.size(), 2u);
  for (const auto& c : connections) {
    EXPECT_EQ(c.header("Authorization"), "Bearer temp-key-1");
    EXPECT_GT(c.binary_bytes(), 16000u * 2);
  }
  // One line per side, with the server's words and their times.
  std::map<std::string, std::string> by_side;
  for (const auto& batch : rig.segment_batches("e2e-2")) {
    for (const auto& line : batch) {
      by_side[line["speaker"].get<std::string>()] = line["text"].get<std::string>();
      EXPECT_LT(line["t0_ms"].get<std::uint64_t>(), line["t1_ms"].get<std::uint64_t>())
          << line.dump();
    }
  }
  ASSERT_EQ(by_side.size(), 2u) << "a line from each side";
  std::set<std::string> texts;
  for (const auto& [side, text] : by_side) texts.insert(text);
  EXPECT_EQ(texts, (std::set<std::string>{"shall we begin", "the first quarter"}));

  const fs::path wav = rig.dir.path() / "e2e-2" / "recording.wav";
  ASSERT_TRUE(fs::exists(wav));
  EXPECT_EQ(run("soxi -c '" + wav.string() + "'"), "2");
  EXPECT_EQ(run("soxi -r '" + wav.string() + "'"), "16000");
}

// Real-time servers that close right after the handshake or flood the call
// with 15 MB frames: each side's channel gets over it with a reconnect, the
// stop ends the call within 2 s, and the recording is whole. (A server that
// only stops reading takes minutes of real-time audio to stall a send; the
// channel's own tests give it that much audio at once.)
TEST(CallEndToEnd, HostileRealTimeServersCostAReconnectNotTheCall) {
  tv::testing::SonioxScript closes;
  closes.close_after_handshake = true;
  tv::testing::SonioxScript closes_then_silent = closes;
  closes_then_silent.never_read = true;
  tv::testing::SonioxScript flood;
  flood.flood_frame_bytes = 15'000'000;
  struct Case {
    const char* name;
    tv::testing::SonioxScript script;
  };
  const Case cases[] = {
      {"close frame, close finished", closes},
      {"close frame, then nothing", closes_then_silent},
      {"floods 15 MB frames", flood},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto audio = std::make_shared<tv::port::FakeAudioHost>();
    tv::testing::FakeSoniox soniox;
    // The first connection of each side meets the hostile server.
    soniox.set_scripts({c.script, c.script, tv::testing::SonioxScript{}});
    tv::call::LiveChannelDeps deps;
    deps.keys = std::make_shared<tv::call::ServiceSttKeys>();
    deps.url = soniox.url();
    deps.ca_pem = soniox.ca_pem();
    deps.send_timeout = 500ms;
    auto live = std::make_shared<tv::call::LiveChannelTasks>(deps);
    CallRig::Options o;
    o.real_time = true;
    o.audio = audio;
    o.channel = tv::testing::live_channels(live);
    CallRig rig(o);
    rig.serve_call("e2e-h");
    rig.service.on("POST", "/api/soniox/temp-key",
                   FakeReply::json(200, R"({"data":{"api_key":"temp-key-1"}})"));
    tv::bridge::CommandRegistry registry;
    tv::call::register_call_commands(registry, rig.engine);
    auto started = tv::testing::call_as_page(registry, rig.pool, "start_interview",
                                             R"({"mode":"meeting"})", "island");
    ASSERT_TRUE(started) << started.error();

    // Both voices in real time until both sides have reconnected and sent
    // audio on their new connections (at most 15 s).
    auto reconnected = [&] {
      const auto conns = soniox.connections();
      std::size_t fed = 0;
      for (std::size_t i = 2; i < conns.size(); ++i) fed += conns[i].binary_bytes() > 0;
      return fed >= 2;
    };
    const int most_ticks = 1500 * tv::testing::kSanitizerSlowdown;
    const int ticks = tv::testing::speak_both_sides(
        *audio, [&](int tick) { return tick < most_ticks && !reconnected(); });
    EXPECT_TRUE(reconnected()) << soniox.connections().size() << " connections";

    const auto stop_began = std::chrono::steady_clock::now();
    auto stopped = tv::testing::call_as_page(registry, rig.pool, "stop_interview",
                                             R"({"reason":"user stop"})", "island");
    ASSERT_TRUE(stopped) << stopped.error();
    ASSERT_TRUE(rig.journal.wait_event("recording-ready", 1, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - stop_began, tv::testing::stretched(2s));
    const Json out = Json::parse(rig.journal.events_named("interview-stopped").at(0));
    EXPECT_EQ(out["saved"], true);
    EXPECT_EQ(out["needs_recovery"], false);

    // The recording holds all the audio delivered, both sides.
    const fs::path wav = rig.dir.path() / "e2e-h" / "recording.wav";
    ASSERT_TRUE(fs::exists(wav));
    EXPECT_EQ(run("soxi -c '" + wav.string() + "'"), "2");
    EXPECT_EQ(run("soxi -r '" + wav.string() + "'"), "16000");
    const double seconds = std::stod(run("soxi -D '" + wav.string() + "'"));
    EXPECT_GT(seconds, ticks * 0.01 - 0.5);
    EXPECT_LT(seconds, ticks * 0.01 + 2.0);
  }
}
