#include "dictation/dictation_env.h"

#include <thread>

#include "account/token_store.h"
#include "audio/audio_folders.h"
#include "config/settings.h"
#include "platform/app_log.h"
#include "platform/clipboard_paste.h"
#include "platform/notifications.h"
#include "platform/system_facts.h"

namespace tv::dictation {

DictationEnv default_dictation_env(std::shared_ptr<port::Ports> ports) {
  if (!ports) ports = std::make_shared<port::Ports>();
  DictationEnv e;
  e.ports = ports;
  e.clock = &real_clock();
  e.log = [](std::string_view line) { append_log_line(line); };
  e.emit_all = [](const port::EventMessage&) {};
  e.notify = notify_through(std::make_shared<Notifications>(ports));
  e.load_settings = [] { return default_settings(); };
  e.load_auth_token = [ports] { return tv::load_auth_token(*ports); };
  e.mic_denied = [ports] { return microphone_consent(*ports) == MicConsent::Denied; };
  e.audio = std::make_shared<AudioState>(new_audio_state());
  e.capture.host = ports->audio_host();
  e.in_flight = std::make_shared<InFlightSet>();
  e.transcribe = [](std::string_view api_url, std::string_view token, std::string_view ogg,
                    const std::string& language, const std::vector<std::string>& words, bool clean,
                    const std::optional<std::string>& context) {
    return transcribe_recording(api_url, token, ogg, language, words, clean, context);
  };
  // The history is the program's to hand in; without one nothing is kept.
  e.recent_dictation_context = [] { return std::optional<std::string>(); };
  e.record_transcription = [](std::string, std::optional<std::string>, double, std::string, bool) {
  };
  // Samples are kept only in a folder the program hands in.
  e.start_sample_writer = [](DictationSample) {};
  e.set_clipboard_text = [ports](const std::string& text) {
    return tv::set_clipboard_text(*ports, text);
  };
  e.send_paste_keys = [ports] { return tv::send_paste_keys(*ports); };
  // Without the program's main-thread runner there is no loop to post to.
  e.post_to_main = [](std::function<void()> fn) { fn(); };
  e.post_task = [](std::function<void(std::stop_token)> fn) {
    std::thread([fn = std::move(fn)] { fn(std::stop_token()); }).detach();
  };
  e.held = std::make_shared<NoHeldDictation>();
  e.live = std::make_shared<NoLiveTranscription>();
  e.preview = std::make_shared<NoPreviewStrip>();
  e.shell = std::make_shared<NoDictationShell>();
  e.update = std::make_shared<NoUpdateAndTelemetry>();
  return e;
}

DictationEnv with_defaults(DictationEnv e) {
  DictationEnv d = default_dictation_env(e.ports);
  if (!e.clock) e.clock = d.clock;
  if (!e.ports) e.ports = d.ports;
  if (!e.log) e.log = d.log;
  if (!e.emit_all && e.page_events) e.emit_all = bridge::emit_all_through(e.page_events);
  if (!e.emit_all) e.emit_all = d.emit_all;
  if (!e.capture.events) e.capture.events = e.page_events;
  if (!e.notify) e.notify = d.notify;
  if (!e.load_settings) e.load_settings = d.load_settings;
  if (!e.load_auth_token) e.load_auth_token = d.load_auth_token;
  if (!e.mic_denied) e.mic_denied = d.mic_denied;
  if (!e.audio) e.audio = d.audio;
  if (!e.capture.host) e.capture.host = d.capture.host;
  if (!e.in_flight) e.in_flight = d.in_flight;
  if (!e.transcribe) e.transcribe = d.transcribe;
  if (!e.recent_dictation_context) e.recent_dictation_context = d.recent_dictation_context;
  if (!e.record_transcription) e.record_transcription = d.record_transcription;
  if (!e.start_sample_writer) e.start_sample_writer = d.start_sample_writer;
  if (!e.set_clipboard_text) e.set_clipboard_text = d.set_clipboard_text;
  if (!e.send_paste_keys) e.send_paste_keys = d.send_paste_keys;
  if (!e.post_to_main) e.post_to_main = d.post_to_main;
  if (!e.post_task) e.post_task = d.post_task;
  if (!e.held) e.held = d.held;
  if (!e.live) e.live = d.live;
  if (!e.preview) e.preview = d.preview;
  if (!e.shell) e.shell = d.shell;
  if (!e.update) e.update = d.update;
  return e;
}

}  // namespace tv::dictation
