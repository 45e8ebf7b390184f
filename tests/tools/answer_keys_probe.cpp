// A call as the answer keys see it, for a browser test: the real pages are
// served on 127.0.0.1 by the browser page host over the program's command
// table with the call commands; the call engine runs against the fake
// service of the call rig, on scripted devices; the suggested answers are
// those of the program; and the real dictation key hook watches the X
// display of $DISPLAY with the answer keys switched on.
//
// Once a page has started a call, both sides speak for 1.5 s (a line of
// each is heard); "SPEAKING" is printed half a second in. Prints
// "BASE http://127.0.0.1:PORT", "TOKEN T", then "KEYS" once the hook
// watches, and at the end every log line as "LOG {line}" and the body of
// each answer request the service received as "ASKED {body}". Serves until a
// line arrives on stdin.
//
// Usage: answer_keys_probe CONFIG_DIR
#include <filesystem>
#include <thread>

#include "assistant/suggested_answers.h"
#include "bridge/command_dispatch.h"
#include "bridge/page_events.h"
#include "call/call_command_wiring.h"
#include "call/call_lines.h"
#include "dictation/dictation_key_listener.h"
#include "port/linux/x11_key_hook.h"
#include "support/browser_probe.h"
#include "support/call_rig.h"
#include "support/probe_start.h"

namespace {

using tv::test::say;

constexpr const char* kAnswerPath = "/api/interview/sessions/s-keys/answer";

}  // namespace

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  using tv::testing::FakeReply;
  const auto dir = tv::test::start_probe(argc, argv, 1, "answer_keys_probe CONFIG_DIR");
  if (!dir) return 2;
  const std::filesystem::path config_dir = *dir;

  auto host = tv::test::start_browser_host(config_dir, "answer_keys_probe");
  if (!host) return 1;
  auto events = host->page_events();

  auto audio = std::make_shared<tv::port::FakeAudioHost>();
  tv::testing::CallRig::Options o;
  o.real_time = true;
  o.audio = audio;
  o.also_emit = tv::bridge::emit_all_through(events);
  tv::testing::CallRig rig(o);
  rig.serve_call("s-keys");
  rig.service.on(
      "POST", kAnswerPath,
      FakeReply::stream(200, {{0ms, "event: delta\ndata: {\"text\":\"I would\"}\n\n"},
                              {50ms, "event: delta\ndata: {\"text\":\" test earlier.\"}\n\n"},
                              {50ms, "event: done\ndata: {\"model\":\"m\"}\n\n"}}));

  auto engine = rig.engine;
  auto answers = std::make_shared<tv::assistant::SuggestedAnswers>(tv::assistant::AnswerParts{
      engine->app(),
      [engine] { return engine->current_call_session(); },
      std::shared_ptr<tv::call::CallSoundTimes>(engine, &engine->sounds()),
      {}});

  tv::bridge::CommandRegistry registry;
  tv::call::register_call_commands(registry, engine);
  tv::bridge::CommandDispatcher dispatcher(
      {&registry, &rig.pool, nullptr, events, host->main_runner().get()});
  host->set_invoke_handler(dispatcher.handler());

  tv::dictation::DictationKeyListener keys({
      [] { return tv::port::native::make_x11_key_hook(""); },
      [](tv::dictation::PressKind, tv::dictation::PressSource) {},
      [answers](const std::string& depth) { answers->run_shortcut_answer(depth); },
      [](std::string_view line) { say("LOG " + std::string(line)); },
  });
  keys.start();
  keys.set_answer_keys(true);

  // Both sides speak once a page has started the call.
  std::jthread speakers([&](std::stop_token stop) {
    std::shared_ptr<tv::call::CallSession> session;
    while (!stop.stop_requested() && !(session = engine->current_call_session()))
      std::this_thread::sleep_for(20ms);
    if (!session) return;
    tv::call::emit_call_segment(*session, tv::call::SpeakerSide::Them, std::nullopt,
                                "What would you change in your last project?", 200, 2400);
    tv::call::emit_call_segment(*session, tv::call::SpeakerSide::You, std::nullopt,
                                "Let me think about that.", 2600, 3800);
    std::uint64_t mic = 0, out = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (int tick = 0; tick < 150 && !stop.stop_requested(); ++tick) {
      audio->deliver_f32(tv::testing::speech_like(mic, 0));
      audio->deliver_loopback_f32(tv::testing::speech_like(out, 60));
      if (tick == 50) say("SPEAKING");
      std::this_thread::sleep_until(begin + (tick + 1) * 10ms);
    }
  });

  tv::test::say_address(*host);
  say("KEYS");
  tv::test::wait_for_line();
  speakers.request_stop();
  speakers.join();
  keys.stop();
  for (const auto& line : rig.journal.lines()) say("LOG " + line);
  for (const auto& r : rig.service.requests_to(kAnswerPath)) say("ASKED " + r.body);
  return 0;
}
