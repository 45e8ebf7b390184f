// A meeting call with two voices as a page in a browser sees it: the real
// pages are served on 127.0.0.1 by the browser page host over the program's
// call commands and speaker naming commands; the call engine runs against
// the fake service of the call rig and a fake real-time server, with the
// program's voice service on the committed miniature speaker model and the
// program's people task (person 2 folded into person 1 once founded).
//
// Once a page has started a call, the system audio plays the two voices in
// real time until the merge's second relabel request has gone out, then
// "MERGED" is printed. Prints "BASE http://127.0.0.1:PORT", "TOKEN T" and
// "READY" first; when a line arrives on stdin the call is stopped and every
// log line is printed as "LOG {line}", the body of each relabel request as
// "RELABEL {body}" and of each naming request as "NAMED {body}".
//
// Usage: people_probe CONFIG_DIR
#include <filesystem>
#include <thread>

#include "assistant/speaker_names.h"
#include "bridge/command_dispatch.h"
#include "bridge/page_events.h"
#include "call/call_command_wiring.h"
#include "call/live_channel.h"
#include "port/testing/browser_page_host.h"
#include "support/browser_probe.h"
#include "support/call_rig.h"
#include "support/page_call.h"
#include "support/probe_start.h"
#include "support/temp_dir.h"
#include "support/voice_call.h"

namespace {

using tv::test::say;

constexpr const char* kSession = "v-page";

}  // namespace

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  using tv::testing::FakeReply;
  const auto dir = tv::test::start_probe(argc, argv, 1, "people_probe CONFIG_DIR");
  if (!dir) return 2;
  const std::filesystem::path config_dir = *dir;

  auto host = tv::test::start_browser_host(config_dir, "people_probe");
  if (!host) return 1;
  auto events = host->page_events();

  tv::testing::TwoVoiceCall two;
  const tv::testing::TwoVoices& voices = two.voices;
  auto& audio = two.audio;
  tv::testing::CallRig::Options o = two.options();
  o.also_emit = tv::bridge::emit_all_through(events);
  tv::testing::CallRig rig(o);
  tv::testing::TwoVoiceCall::serve(rig, kSession);
  const std::string session_path = std::string("/api/interview/sessions/") + kSession;
  rig.service.on("POST", session_path + "/relabel", FakeReply::json(200, "{}"));
  rig.service.on("PUT", session_path + "/speakers", FakeReply::json(200, "{}"));

  auto engine = rig.engine;
  tv::bridge::CommandRegistry registry;
  tv::call::register_call_commands(registry, engine);
  tv::assistant::SpeakerNamesParts names;
  names.current_call = [engine] { return engine->current_call_session(); };
  names.token = [] { return tv::Result<tv::SecretText>(tv::SecretText("tok-123")); };
  names.api_base = [&rig] { return rig.api_base; };
  tv::assistant::SpeakerNamesSubsystem(std::move(names)).register_commands(registry);
  tv::bridge::CommandDispatcher dispatcher(
      {&registry, &rig.pool, nullptr, events, host->main_runner().get()});
  host->set_invoke_handler(dispatcher.handler());

  // The two voices once a page has started the call.
  std::jthread speakers([&](std::stop_token stop) {
    std::shared_ptr<tv::call::CallSession> session;
    while (!stop.stop_requested() && !(session = engine->current_call_session()))
      std::this_thread::sleep_for(20ms);
    while (!stop.stop_requested() && !audio->loopback_live()) std::this_thread::sleep_for(10ms);
    std::size_t mic = 0, out = 0;
    const std::vector<float> hiss;
    const auto begin = std::chrono::steady_clock::now();
    for (int tick = 0; tick < 6000 && !stop.stop_requested(); ++tick) {
      audio->deliver_f32(tv::testing::frames_48k(hiss, mic));
      audio->deliver_loopback_f32(tv::testing::frames_48k(voices.timeline, out));
      std::this_thread::sleep_until(begin + (tick + 1) * 10ms);
      if (rig.service.requests_to(session_path + "/relabel").size() >= 2) {
        say("MERGED");
        return;
      }
    }
  });

  tv::test::say_address(*host);
  say("READY");
  tv::test::wait_for_line();
  speakers.request_stop();
  speakers.join();
  (void)tv::testing::call_as_page(registry, rig.pool, "stop_interview",
                                  R"({"reason":"probe done"})", "island");
  for (const auto& line : rig.journal.lines()) say("LOG " + line);
  for (const auto& r : rig.service.requests_to(session_path + "/relabel")) say("RELABEL " + r.body);
  for (const auto& r : rig.service.requests_to(session_path + "/speakers")) say("NAMED " + r.body);
  return 0;
}
