// Everything the dictation road uses of the rest of the program, handed in
// when the subsystem is built: tests replace single members. The defaults
// (default_dictation_env) are the process's own services.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/dictation_samples.h"
#include "audio/mic_capture.h"
#include "bridge/page_events.h"
#include "config/settings.h"
#include "dictation/dictation_seams.h"
#include "dictation/pending_recordings.h"
#include "dictation/transcription_request.h"
#include "port/ports.h"
#include "runtime/clock.h"
#include "runtime/result.h"
#include "runtime/secret_text.h"

namespace tv::dictation {

struct DictationEnv {
  const Clock* clock = nullptr;  // null: the real clock
  // The desktop the defaults of the members below use (the clipboard, the
  // paste keys, the microphone probe, the audio host); empty: none of them.
  std::shared_ptr<port::Ports> ports;
  std::function<void(std::string_view)> log;
  // The program's page events: the default of emit_all and of the capture's
  // events. Without them, and without those two, events are dropped.
  std::shared_ptr<port::PageEvents> page_events;
  bridge::EmitEvent emit_all;
  std::function<void(std::string_view title, std::string_view body)> notify;
  // The answer keys' suggested answer ("short" for Win+Enter, "deep" for
  // Win+Shift+Enter), started by the key listener's event thread while a
  // call has the answer keys on; it must return at once. Empty: the keys
  // ask for nothing.
  std::function<void(const std::string& depth)> run_shortcut_answer;
  // The program hands in its settings service's load; the default gives
  // the default record.
  std::function<Settings()> load_settings;
  std::function<Result<std::optional<SecretText>>()> load_auth_token;
  std::function<bool()> mic_denied;

  // The microphone.
  std::shared_ptr<AudioState> audio;
  CaptureEnv capture;

  // Recordings and their texts. With no pending folder a recording that is
  // not delivered at once cannot be kept for a later try.
  std::filesystem::path pending_folder;
  std::shared_ptr<InFlightSet> in_flight;
  std::function<TranscribeOutcome(std::string_view api_url, std::string_view token,
                                  std::string_view ogg, const std::string& language,
                                  const std::vector<std::string>& words, bool clean,
                                  const std::optional<std::string>& context)>
      transcribe;
  std::function<std::optional<std::string>()> recent_dictation_context;
  std::function<void(std::string text, std::optional<std::string> raw, double duration_secs,
                     std::string language, bool recovered)>
      record_transcription;
  std::function<void(DictationSample)> start_sample_writer;
  // After a dictation succeeds: the delivery queue tries its 403 refusals again.
  std::function<void()> clear_refusal_holdback;
  // Takes a recording the stop step could not save, to be saved and sent
  // while the program runs; false, or empty, when nothing can hold it.
  std::function<bool(UnsavedRecording)> keep_unsaved;

  // Text out: the clipboard, and the paste keys on the main thread.
  std::function<Status(const std::string&)> set_clipboard_text;
  std::function<Status()> send_paste_keys;
  std::function<void(std::function<void()>)> post_to_main;

  // Background work (the delivery task, the ten-minute timer). The stop
  // token ends their waits when the program shuts down. The program runs
  // them on its task pool; by default each runs on a thread of its own,
  // whose token is never stopped.
  std::function<void(std::function<void(std::stop_token)>)> post_task;

  // The neighbours' seams.
  std::shared_ptr<HeldDictation> held;
  std::shared_ptr<LiveTranscription> live;
  std::shared_ptr<PreviewStrip> preview;
  std::shared_ptr<DictationShell> shell;
  std::shared_ptr<UpdateAndTelemetry> update;

  // The pause of the stop step while the microphone records on.
  std::chrono::milliseconds tail{300};
  std::chrono::milliseconds retry_pause{1500};
  std::chrono::milliseconds live_wait{3500};
  std::chrono::seconds max_length{600};
};

// The process's services for every member (the stand-ins for the seams),
// the desktop's through `ports` (empty: a desktop without ports). Its
// notifications are never shown: they wait for a ready application.
DictationEnv default_dictation_env(std::shared_ptr<port::Ports> ports = nullptr);

// Fills the members left empty in `env` from default_dictation_env(env.ports).
DictationEnv with_defaults(DictationEnv env);

}  // namespace tv::dictation
