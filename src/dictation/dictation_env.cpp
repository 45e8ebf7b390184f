/*
 * Fills the part of a DictationEnv that the desktop can serve and checks that a finished one lacks
 * nothing required. The caller sets the remaining members between the two steps. Stored functions
 * that need the ports share their ownership, so the ports live as long as any copy of those
 * functions.
 */
#include "dictation/dictation_env.h"

#include "account/token_store.h"
#include "audio/audio_folders.h"
#include "platform/app_log.h"
#include "platform/clipboard_paste.h"
#include "platform/system_facts.h"
#include "runtime/required.h"

namespace tv::dictation {

DictationEnv desktop_dictation_env(std::shared_ptr<port::Ports> ports) {
  // Checked first because the audio host is fetched from the ports further down, while the env is
  // still being built.
  required(ports, "the desktop ports");
  DictationEnv e;
  e.clock = &real_clock();
  e.log = [](std::string_view line) { append_log_line(line); };
  e.load_auth_token = [ports] { return tv::load_auth_token(*ports); };
  // Consent is looked up at each call, and only Denied counts; any other answer lets the recording
  // go ahead.
  e.mic_denied = [ports] { return microphone_consent(*ports) == MicConsent::Denied; };
  e.audio = std::make_shared<AudioState>(new_audio_state());
  e.capture.host = ports->audio_host();
  e.in_flight = std::make_shared<InFlightSet>();
  e.transcribe = [](std::string_view api_url, std::string_view token, std::string_view ogg,
                    const std::string& language, const std::vector<std::string>& words, bool clean,
                    const std::optional<std::string>& context) {
    return transcribe_recording(api_url, token, ogg, language, words, clean, context);
  };
  e.set_clipboard_text = [ports](const std::string& text) {
    return tv::set_clipboard_text(*ports, text);
  };
  e.send_paste_keys = [ports] { return tv::send_paste_keys(*ports); };
  return e;
}

// The order decides which name is reported: with both the log and the shell empty, the exception
// names the log.
void require_complete(const DictationEnv& e, EnvCheck check) {
  required(e.clock, "the clock");
  required(e.log, "the log");
  required(e.emit_all, "the page events");
  required(e.notify, "the notifications");
  required(e.load_settings, "the settings");
  required(e.load_auth_token, "the sign-in token");
  required(e.mic_denied, "the microphone consent");
  required(e.audio, "the audio state");
  required(e.in_flight, "the in-flight recordings");
  required(e.transcribe, "the transcription request");
  required(e.recent_dictation_context, "the dictation context");
  required(e.record_transcription, "the history entry");
  required(e.start_sample_writer, "the sample writer");
  required(e.set_clipboard_text, "the clipboard");
  required(e.send_paste_keys, "the paste keys");
  required(e.post_to_main, "the main-thread runner");
  required(e.post_task, "the task runner");
  required(e.preview, "the preview strip");
  required(e.shell, "the dictation shell");
  required(e.update, "the update and telemetry seam");
  // The two seams come last so that this early return can skip them. An env lacking only `held`
  // passes with BeforeTheSeams and throws with Everything.
  if (check == EnvCheck::BeforeTheSeams) return;
  required(e.held, "the held dictation");
  required(e.live, "the live transcription");
}

}  // namespace tv::dictation
