// Meeting calls with speaker voices, from the page's start to its stop, in
// process: the program's voice service and people task on the call engine,
// the service and the real-time transcription server as fakes on 127.0.0.1,
// scripted devices for both sides. Two recorded voices on the system-audio
// side, labelled apart by the transcription server, become two persons of
// the committed miniature speaker model; a merge forced on top of them
// relabels the call's lines before the pages hear of it and asks the
// service twice. Without the model file the call runs without voices.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "call/call_command_wiring.h"
#include "call/live_channel.h"
#include "support/call_rig.h"
#include "support/log_capture.h"
#include "support/page_call.h"
#include "support/voice_call.h"
#include "support/x_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tv::testing::CallRig;
using tv::testing::FakeReply;

using tv::testing::frames_48k;

TEST(CallVoicesEndToEnd, WithoutTheModelFileTheCallRunsWithoutVoicesAndSaysSoOnce) {
  auto audio = std::make_shared<tv::port::FakeAudioHost>();
  std::atomic<std::uint64_t> them_samples{0}, you_samples{0};
  tv::testing::TempDir resources;
  auto voices = tv::testing::test_voice_service(resources.path(), false);
  CallRig::Options o;
  o.real_time = true;
  o.audio = audio;
  o.voices = std::make_shared<tv::app::ProgramCallVoices>(voices);
  o.assistant = std::make_shared<tv::assistant::PeopleList>();
  o.channel = [&](tv::call::CallApp, std::shared_ptr<tv::call::CallSession>,
                  tv::call::SpeakerSide side, tv::call::AudioQueueReceiver queue) {
    while (auto chunk = queue.recv())
      (side == tv::call::SpeakerSide::Them ? them_samples : you_samples) += chunk->samples.size();
  };
  tv::testing::LogCapture log;
  CallRig rig(o);
  rig.serve_call("v-none");
  rig.service.on("GET", "/api/desktop/features",
                 FakeReply::json(200, R"({"data":{"voice_memory":true}})"));
  tv::bridge::CommandRegistry registry;
  tv::call::register_call_commands(registry, rig.engine);
  auto started = tv::testing::call_as_page(registry, rig.pool, "start_interview",
                                           R"({"mode":"meeting"})", "island");
  ASSERT_TRUE(started) << started.error();
  auto session = rig.engine->current_call_session();
  ASSERT_TRUE(session);
  EXPECT_FALSE(session->voice);
  std::size_t mic = 0, out = 0;
  std::vector<float> none;
  const auto begin = std::chrono::steady_clock::now();
  for (int tick = 0; tick < 100; ++tick) {
    audio->deliver_f32(frames_48k(none, mic));
    audio->deliver_loopback_f32(frames_48k(none, out));
    std::this_thread::sleep_until(begin + (tick + 1) * 10ms);
  }
  ASSERT_TRUE(tv::testing::call_as_page(registry, rig.pool, "stop_interview",
                                        R"({"reason":"user stop"})", "island"));
  ASSERT_TRUE(rig.journal.wait_event("recording-ready"));
  EXPECT_GT(them_samples.load(), 8000u);
  EXPECT_GT(you_samples.load(), 8000u);
  EXPECT_EQ(rig.journal.count_lines("[voice] memory on for this call"), 1u);
  EXPECT_EQ(log.count("[voice] off: model not found") +
                rig.journal.count_lines("[voice] off: model not found"),
            1u);
  EXPECT_TRUE(rig.journal.events_named("interview-people").empty());
}

TEST(CallVoicesEndToEnd, TwoVoicesBecomeTwoPersonsAndAForcedMergeRelabelsTheCall) {
  // The system audio: voices a and b in turn, labelled "1" and "2" by the
  // real-time server.
  tv::testing::TwoVoiceCall two;
  const tv::testing::TwoVoices& voices = two.voices;
  auto& audio = two.audio;
  CallRig rig(two.options());
  tv::testing::TwoVoiceCall::serve(rig, "v-two");
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> relabelled;
  rig.service.on("POST", "/api/interview/sessions/v-two/relabel",
                 [&](const tv::testing::RecordedRequest&) {
                   std::lock_guard lock(mu);
                   relabelled.push_back(std::chrono::steady_clock::now());
                   return FakeReply::json(200, "{}");
                 });
  // What the call's lines say when the pages hear of the merge.
  std::shared_ptr<tv::call::CallSession> session;
  std::vector<std::string> labels_at_merge;
  rig.journal.on_event([&](const std::string& e) {
    if (e.rfind("interview-people ", 0) != 0 || e.find("\"from\"") == std::string::npos) return;
    session->recent_lines.with([&](auto& lines) {
      for (const auto& l : lines) labels_at_merge.push_back(l.label.value_or("-"));
    });
  });

  tv::bridge::CommandRegistry registry;
  tv::call::register_call_commands(registry, rig.engine);
  auto started = tv::testing::call_as_page(registry, rig.pool, "start_interview",
                                           R"({"mode":"meeting"})", "island");
  ASSERT_TRUE(started) << started.error();
  session = rig.engine->current_call_session();
  ASSERT_TRUE(session && session->voice);

  // The audio in real time, from the moment the sound output is heard,
  // until the merge's second relabel went out.
  tv::testing::wait_until([&] { return audio->loopback_live(); }, 5s, 10ms);
  ASSERT_TRUE(audio->loopback_live());
  std::size_t mic = 0, out = 0;
  std::vector<float> hiss;
  const auto begin = std::chrono::steady_clock::now();
  for (int tick = 0; tick < 4000; ++tick) {
    audio->deliver_f32(frames_48k(hiss, mic));
    audio->deliver_loopback_f32(frames_48k(voices.timeline, out));
    std::this_thread::sleep_until(begin + (tick + 1) * 10ms);
    std::lock_guard lock(mu);
    if (relabelled.size() >= 2) break;
  }
  ASSERT_TRUE(tv::testing::call_as_page(registry, rig.pool, "stop_interview",
                                        R"({"reason":"user stop"})", "island"));
  ASSERT_TRUE(rig.journal.wait_event("recording-ready"));

  // Two persons, one at a time, then the merge.
  const auto people = rig.journal.events_named("interview-people");
  ASSERT_EQ(people.size(), 3u) << rig.journal.lines_with("[voice]").size();
  auto labels_of = [](const std::string& payload) {
    std::vector<std::string> out;
    const auto parsed = nlohmann::json::parse(payload);
    for (const auto& p : parsed["people"]) out.push_back(p["label"]);
    return out;
  };
  EXPECT_EQ(labels_of(people[0]), (std::vector<std::string>{"Speaker 1"}));
  EXPECT_EQ(labels_of(people[1]), (std::vector<std::string>{"Speaker 1", "Speaker 2"}));
  EXPECT_EQ(nlohmann::json::parse(people[1])["merged"], nlohmann::json::array());
  EXPECT_EQ(nlohmann::json::parse(people[2])["merged"],
            nlohmann::json::parse(R"([{"from":"Speaker 2","to":"Speaker 1"}])"));
  // Before the merge was told, no line of the call said "Speaker 2" any more.
  EXPECT_FALSE(labels_at_merge.empty());
  for (const auto& l : labels_at_merge) EXPECT_NE(l, "Speaker 2");
  // The service was asked twice, 5 s apart.
  const auto sent = rig.service.requests_to("/api/interview/sessions/v-two/relabel");
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& r : sent) EXPECT_EQ(r.body, R"({"from":"Speaker 2","to":"Speaker 1"})");
  std::lock_guard lock(mu);
  EXPECT_GE(relabelled[1] - relabelled[0], 5s);
  // The book was saved beside the recording.
  EXPECT_TRUE(fs::exists(rig.dir.path() / "v-two" / "voices.json"));
}
