// Everything the dictation road uses of the rest of the program, handed in
// when the subsystem is built. The program starts from the desktop's own
// services (desktop_dictation_env) and sets the rest itself; nothing fills
// a member left empty: building the road names it (MissingPart). Tests
// start from tests/support/dictation_env.h.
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
  const Clock* clock = nullptr;
  std::function<void(std::string_view)> log;
  // Events to every page; the capture's own events go to capture.events.
  bridge::EmitEvent emit_all;
  std::function<void(std::string_view title, std::string_view body)> notify;
  // The answer keys' suggested answer ("short" for Win+Enter, "deep" for
  // Win+Shift+Enter), started by the key listener's event thread while a
  // call has the answer keys on; it must return at once. Empty: the keys
  // ask for nothing.
  std::function<void(const std::string& depth)> run_shortcut_answer;
  // The program hands in its settings service's load.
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
  // Adds the text to the history; an error when the history file could not
  // take it (the recording's audio is then kept until it can).
  std::function<Status(DictationText)> record_transcription;
  // Whether the history already holds the text of the recording with this id.
  // Empty: never.
  std::function<bool(const std::string& recording_id)> history_has_recording;
  std::function<void(DictationSample)> start_sample_writer;
  // After a dictation succeeds: the delivery queue tries its 403 refusals again.
  std::function<void()> clear_refusal_holdback;
  // Takes a recording the stop step could not save, to be saved and sent
  // while the program runs; false, or empty, when nothing can hold it.
  std::function<bool(UnsavedRecording)> keep_unsaved;
  // Takes a text the history could not store, with what is left of its
  // recording, to be written (and the recording removed) once the history
  // takes writes again. Empty: the recording is only left where it is.
  std::function<void(KeptText)> keep_text;

  // Text out: the clipboard, and the paste keys on the main thread.
  std::function<Status(const std::string&)> set_clipboard_text;
  std::function<Status()> send_paste_keys;
  std::function<void(std::function<void()>)> post_to_main;

  // Background work (the delivery task, the ten-minute timer). The stop
  // token ends their waits when the program shuts down. The program runs
  // them on its task pool.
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

// The desktop's services through `ports` (required): the real clock and
// the program's log, the stored sign-in token, the microphone's consent,
// state and host, a fresh in-flight set, the transcription request, the
// clipboard and the paste keys. The program sets the rest.
DictationEnv desktop_dictation_env(std::shared_ptr<port::Ports> ports);

// Which members a part checks: the delivery services build the held and
// live seams themselves.
enum class EnvCheck { Everything, BeforeTheSeams };
// Throws MissingPart naming the first required member left empty in `env`.
// The hooks that only tell (run_shortcut_answer, clear_refusal_holdback,
// keep_unsaved, keep_text, history_has_recording), the pending folder, the capture's host, folder
// and events may be empty.
void require_complete(const DictationEnv& env, EnvCheck check = EnvCheck::Everything);

}  // namespace tv::dictation
