// The surroundings a dictation part is built with in a test: the test's
// clock, the pending folder under `dir`, a fresh in-flight set, the
// journal's log and events, and the default settings record. The test sets
// the rest (the token, the sending, the shell) itself.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "config/settings.h"
#include "dictation/dictation_env.h"
#include "dictation/pending_recordings.h"
#include "platform/notifications.h"
#include "port/ports.h"
#include "support/event_journal.h"

namespace tv::testing {

// Fills what a test leaves empty with what a test may stand on: the real
// clock and the program's log, a desktop without ports (no clipboard, paste
// keys, microphone or credential), notifications that wait for a ready
// application, events dropped, the default settings record, nothing kept
// as history, context or samples, main-thread posts run at once, background
// work on a thread of its own (whose token is never stopped), and the
// seams' stand-ins.
inline dictation::DictationEnv with_stand_ins(dictation::DictationEnv e) {
  auto ports = std::make_shared<port::Ports>();
  dictation::DictationEnv d = dictation::desktop_dictation_env(ports);
  if (!e.clock) e.clock = d.clock;
  if (!e.log) e.log = d.log;
  if (!e.emit_all) e.emit_all = [](const port::EventMessage&) {};
  if (!e.notify) e.notify = notify_through(std::make_shared<Notifications>(ports));
  if (!e.load_settings) e.load_settings = [] { return default_settings(); };
  if (!e.load_auth_token) e.load_auth_token = d.load_auth_token;
  if (!e.mic_denied) e.mic_denied = d.mic_denied;
  if (!e.audio) e.audio = d.audio;
  if (!e.capture.host) e.capture.host = d.capture.host;
  if (!e.in_flight) e.in_flight = d.in_flight;
  if (!e.transcribe) e.transcribe = d.transcribe;
  if (!e.recent_dictation_context)
    e.recent_dictation_context = [] { return std::optional<std::string>(); };
  if (!e.record_transcription)
    e.record_transcription = [](dictation::DictationText) -> Status { return {}; };
  if (!e.start_sample_writer) e.start_sample_writer = [](DictationSample) {};
  if (!e.set_clipboard_text) e.set_clipboard_text = d.set_clipboard_text;
  if (!e.send_paste_keys) e.send_paste_keys = d.send_paste_keys;
  if (!e.post_to_main) e.post_to_main = [](std::function<void()> fn) { fn(); };
  if (!e.post_task)
    e.post_task = [](std::function<void(std::stop_token)> fn) {
      std::thread([fn = std::move(fn)] { fn(std::stop_token()); }).detach();
    };
  if (!e.held) e.held = std::make_shared<dictation::NoHeldDictation>();
  if (!e.live) e.live = std::make_shared<dictation::NoLiveTranscription>();
  if (!e.preview) e.preview = std::make_shared<dictation::NoPreviewStrip>();
  if (!e.shell) e.shell = std::make_shared<dictation::NoDictationShell>();
  if (!e.update) e.update = std::make_shared<dictation::NoUpdateAndTelemetry>();
  return e;
}

inline dictation::DictationEnv dictation_env(const Clock& clock, const std::filesystem::path& dir,
                                             EventJournal& journal) {
  dictation::DictationEnv env;
  env.clock = &clock;
  env.pending_folder = dir / "pending";
  env.in_flight = std::make_shared<dictation::InFlightSet>();
  env.log = journal.log();
  env.emit_all = journal.emit();
  env.load_settings = [] { return Settings{}; };
  return env;
}

}  // namespace tv::testing
