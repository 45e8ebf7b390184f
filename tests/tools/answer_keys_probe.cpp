// A running call as the answer keys see it, for a browser test: the real
// pages are served on 127.0.0.1 by the browser page host, the call is one
// already under way at the service given (its last lines of both sides
// known), and the real dictation key hook watches the X display of
// $DISPLAY with the answer keys switched on. Win+Enter then asks the
// service for a suggested answer, which streams to the pages as events.
// Prints "BASE http://127.0.0.1:PORT", "TOKEN T", then "KEYS" once the hook
// watches, and every log line as "LOG {line}"; serves until a line arrives
// on stdin.
//
// Usage: answer_keys_probe CONFIG_DIR SERVICE_BASE
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <mutex>

#include "assistant/suggested_answers.h"
#include "call/call_app.h"
#include "call/call_audio_feed.h"
#include "call/call_session.h"
#include "call/server_contact.h"
#include "dictation/dictation_key_listener.h"
#include "port/linux/x11_key_hook.h"
#include "port/testing/browser_page_host.h"
#include "runtime/task_pool.h"
#include "support/probe_start.h"

int main(int argc, char** argv) {
  const auto dir =
      tv::test::start_probe(argc, argv, 2, "answer_keys_probe CONFIG_DIR SERVICE_BASE");
  if (!dir) return 2;
  const std::filesystem::path config_dir = *dir;
  const std::string service = argv[2];

  tv::port::testing::BrowserHostOptions options;
  options.config_dir = [config_dir] { return std::optional<std::filesystem::path>(config_dir); };
  auto started = tv::port::testing::BrowserPageHost::start(std::move(options));
  if (!started) {
    std::cerr << "answer_keys_probe: " << started.error() << "\n";
    return 1;
  }
  auto& host = *started;
  auto events = host->page_events();
  host->set_invoke_handler([](tv::port::InvokeRequest req, tv::port::InvokeReply reply) {
    reply(tv::err(tv::ErrorCode::UnknownCommand, "Command " + req.command + " not found"));
  });

  static std::mutex out_mu;
  const auto say = [](const std::string& line) {
    std::lock_guard lock(out_mu);
    std::cout << line << std::endl;
  };
  tv::TaskPool pool("probe-task", 2);
  tv::call::CallApp app = tv::call::program_call_app(pool, events);
  app.log = [say](std::string_view line) { say("LOG " + std::string(line)); };

  // The call: both sides connected, a line of each heard, nobody speaking.
  auto session = std::make_shared<tv::call::CallSession>();
  session->app = app;
  session->id = "s-keys";
  session->mode = "interview";
  session->api_base = service;
  session->token = tv::SecretText("tok-keys");
  session->http = std::make_shared<const tv::http::Client>(*tv::call::call_http_client());
  session->self = session;
  session->connected_them = true;
  session->connected_you = true;
  const auto line = [&](tv::call::SpeakerSide side, std::string text) {
    session->recent_lines.with([&](auto& l) {
      l.push_back(tv::call::TranscriptLine{std::move(text), std::nullopt, side, app.clock->now()});
    });
    ++session->heard(side);
  };
  line(tv::call::SpeakerSide::Them, "What would you change in your last project?");
  line(tv::call::SpeakerSide::You, "Let me think about that.");

  auto answers = std::make_shared<tv::assistant::SuggestedAnswers>(tv::assistant::AnswerParts{
      app, [session] { return session; }, std::make_shared<tv::call::CallSoundTimes>(), {}});

  tv::dictation::DictationKeyListener keys({
      [] { return tv::port::native::make_x11_key_hook(""); },
      [](tv::dictation::PressKind, tv::dictation::PressSource) {},
      [answers](const std::string& depth) { answers->run_shortcut_answer(depth); },
      [say](std::string_view line) { say("LOG " + std::string(line)); },
  });
  keys.start();
  keys.set_answer_keys(true);

  say("BASE http://127.0.0.1:" + std::to_string(host->port()));
  say("TOKEN " + host->token());
  say("KEYS");
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0 && c != '\n') {
  }
  keys.stop();
  pool.shutdown();
  return 0;
}
