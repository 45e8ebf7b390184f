// A call's recording copied to the account while pages look on: the real
// pages are served on 127.0.0.1 by the browser page host over the
// program's call commands; the call engine runs against the fake service of
// the call rig with scripted sound devices, and the cloud-audio loop
// (`cloud_audio` on) sends to every page through the host as the program's
// does, copying to a TLS fake storage.
//
// Once a page has started a call, both sides play speech-like audio in real
// time until the call ends. Prints "BASE http://127.0.0.1:PORT", "TOKEN T"
// and "READY" first; when a line arrives on stdin it prints "CLOUD {state}"
// (the recording's cloud state in its meta.json, "none" without one),
// "STORED {n}" (the copies the storage received that are the recording's
// bytes exactly) and every log line as "LOG {line}".
//
// Usage: cloud_audio_probe CONFIG_DIR
#include <filesystem>
#include <iostream>
#include <thread>

#include "bridge/command_dispatch.h"
#include "bridge/page_events.h"
#include "call/call_command_wiring.h"
#include "port/testing/browser_page_host.h"
#include "support/browser_probe.h"
#include "support/call_rig.h"
#include "support/cloud_audio_rig.h"
#include "support/probe_start.h"

namespace {

using tv::test::say;

constexpr const char* kSession = "c-page";

}  // namespace

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  const auto dir = tv::test::start_probe(argc, argv, 1, "cloud_audio_probe CONFIG_DIR");
  if (!dir) return 2;
  const std::filesystem::path config_dir = *dir;

  auto host = tv::test::start_browser_host(config_dir, "cloud_audio_probe");
  if (!host) return 1;
  auto events = host->page_events();

  auto audio = std::make_shared<tv::port::FakeAudioHost>();
  tv::WakeSignal wake;
  tv::testing::CallRig::Options o;
  o.real_time = true;
  o.audio = audio;
  o.also_emit = tv::bridge::emit_all_through(events);
  o.wake_cloud_audio = [&wake] { wake.notify(); };
  tv::testing::CallRig rig(o);
  rig.serve_call(kSession);
  tv::testing::CloudAudioRig cloud(rig, wake, tv::bridge::emit_all_through(events));
  if (!cloud.trusted()) {
    std::cerr << "cloud_audio_probe: the test authority was refused\n";
    return 1;
  }
  cloud.serve(kSession);

  auto engine = rig.engine;
  tv::bridge::CommandRegistry registry;
  tv::call::register_call_commands(registry, engine);
  tv::bridge::CommandDispatcher dispatcher(
      {&registry, &rig.pool, nullptr, events, host->main_runner().get()});
  host->set_invoke_handler(dispatcher.handler());

  // Both voices while the call a page started runs.
  std::jthread voices([&](std::stop_token stop) {
    while (!stop.stop_requested() && !engine->current_call_session())
      std::this_thread::sleep_for(20ms);
    tv::testing::speak_both_sides(
        *audio, [&](int) { return !stop.stop_requested() && engine->current_call_session(); });
  });

  tv::test::say_address(*host);
  say("READY");
  tv::test::wait_for_line();
  voices.request_stop();
  voices.join();
  say("CLOUD " + cloud.cloud_state(kSession).value_or("none"));
  const std::string wav = tv::testing::read_text(rig.dir.path() / kSession / "recording.wav");
  int same = 0;
  for (const auto& r : cloud.storage.requests()) same += !wav.empty() && r.body == wav;
  say("STORED " + std::to_string(same));
  for (const auto& line : rig.journal.lines()) say("LOG " + line);
  return 0;
}
