/*
 * Assembles dictation from the program's services. The dependencies become one DictationEnv, the
 * delivery services are built around it together with the queue's and the live session's settings,
 * and Dictation then takes its environment from those services. The subsystem passes commands,
 * start and stop on to both halves, and reports itself busy while either has work the user would
 * lose sight of.
 */
#include "dictation/dictation_wiring.h"

#include <thread>

#include "account/token_store.h"
#include "audio/audio_events.h"
#include "audio/audio_folders.h"
#include "audio/dictation_samples.h"
#include "bridge/page_events.h"
#include "config/settings_store.h"
#include "dictation/delivery_services.h"
#include "dictation/dictation.h"
#include "dictation/dictation_events.h"
#include "dictation/pending_recordings.h"
#include "dictation/stt_keys.h"
#include "history/history_service.h"
#include "platform/notifications.h"
#include "runtime/main_thread.h"
#include "runtime/required.h"
#include "runtime/task_pool.h"
#include "runtime/threads.h"

namespace tv::dictation {

namespace {

// What dictation keeps in the history and reads back as context, the
// windows it opens and shows its words in, and the desktop it records from
// and pastes into.
DictationEnv dictation_env(DictationDeps& deps, const AppFolders& folders) {
  // The parts are moved out of deps one by one, so each can be taken only once, and a required
  // part left empty ends construction with an exception.
  auto settings = required(std::move(deps.settings), "the settings service");
  auto history = required(std::move(deps.history), "the history service");
  // Kept as a plain reference inside the posted functions, so the pool must outlive this
  // environment.
  TaskPool& pool = *required(deps.pool, "the task pool");
  auto main = required(std::move(deps.main), "the main-thread runner");
  auto events = required(std::move(deps.events), "the page events");
  // The desktop's environment is the base; the assignments below fill in or replace its members.
  DictationEnv env = desktop_dictation_env(required(std::move(deps.ports), "the desktop ports"));
  env.update = std::move(deps.update);
  env.run_shortcut_answer =
      required(std::move(deps.run_shortcut_answer), "the answer keys' request");
  env.load_settings = [settings] { return settings->load(); };
  env.post_task = [&pool](std::function<void(std::stop_token)> fn) {
    // The task receives the pool's own stop token, so long work can notice that the pool is
    // stopping.
    pool.post([fn = std::move(fn), &pool] { fn(pool.stop_token()); });
  };
  env.post_to_main = [main](std::function<void()> fn) { main->post(std::move(fn)); };
  // Must come before the move into the capture's events on the next line, which leaves this
  // pointer empty.
  env.emit_all = bridge::emit_all_through(events);
  env.capture.events = std::move(events);
  env.pending_folder = pending_dir(folders);
  env.capture.journal_folder = journal_dir(folders);
  env.start_sample_writer = [samples = dictation_samples_dir(folders)](DictationSample sample) {
    start_sample_writer(std::move(sample), samples);
  };
  env.notify = notify_through(required(std::move(deps.notifications), "the notifications"));
  // The shell and the preview are not required here and may be null; the held dictation checks the
  // shell before using it.
  env.shell = std::move(deps.shell);
  env.preview = std::move(deps.preview);
  env.record_transcription = [history](DictationText t) {
    return history->record_transcription(std::move(t.text), std::move(t.raw_text), t.duration_secs,
                                         std::move(t.language), t.recovered,
                                         std::move(t.recording_id));
  };
  env.history_has_recording = [history](const std::string& id) {
    return history->holds_recording(id);
  };
  env.recent_dictation_context = [history] { return history->recent_dictation_context(); };
  return env;
}

// The queue recovers the journals of the program's folders and leaves the
// one being written alone; the live preview hears the capture's feed and
// fetches its keys from the service.
std::shared_ptr<DeliveryServices> delivery_services(DictationEnv env, const AppFolders& folders) {
  QueueEnv queue;
  queue.journal_folder = journal_dir(folders);
  // Captures the audio pointer by value, not env, because env is moved away at the end of this
  // function.
  queue.active_journal = [audio = env.audio] { return active_journal(*audio); };
  LiveSessionEnv live;
  // These copies have to be made before env is moved into the services below.
  live.clock = env.clock;
  live.log = env.log;
  live.preview = env.preview;
  live.feed = env.audio->feed;
  live.fetch_key = fetch_stt_key;
  return std::make_shared<DeliveryServices>(std::move(env), std::move(queue), std::move(live));
}

const AppFolders& folders_of(const DictationDeps& deps) {
  if (!deps.folders) throw MissingPart("the per-user folders");
  return *deps.folders;
}

}  // namespace

// Members are initialised in the order they are declared. folders_of checks the folders first,
// which makes the later *deps.folders valid, and delivery_ must exist before Dictation asks it for
// an environment. Destruction runs the other way, so Dictation goes before the subsystem's hold on
// the services.
DictationSubsystem::DictationSubsystem(DictationDeps deps)
    : shortcuts_(std::move(deps.shortcuts)),
      config_folder_(folders_of(deps).config_dir()),
      delivery_(delivery_services(dictation_env(deps, *deps.folders), *deps.folders)),
      dictation_(std::make_unique<Dictation>(
          delivery_->dictation_env(),
          required(std::move(deps.make_key_hook), "the key hook maker"))) {}

// Defined here because the header only forward-declares Dictation, and unique_ptr needs the full
// type to delete it.
DictationSubsystem::~DictationSubsystem() = default;

void DictationSubsystem::register_commands(bridge::CommandSink& sink) {
  dictation_->register_commands(sink);
  delivery_->register_commands(sink);
}

std::vector<bridge::EventDeclaration> DictationSubsystem::events() const {
  using bridge::declaration_of;
  // The held dictation itself sends four of these: held changed, held copied, transcribing started
  // and transcription error.
  return {
      declaration_of(kRecordingStartedEvent),
      declaration_of(kAudioLevelEvent),
      declaration_of(kTranscriptionErrorEvent),
      declaration_of(kUpdateRequiredEvent),
      declaration_of(kRecordingStoppedEvent),
      declaration_of(kTranscribingStartedEvent),
      declaration_of(kTranscribingCancelledEvent),
      declaration_of(kTranscriptionResultEvent),
      declaration_of(kHeldChangedEvent),
      declaration_of(kHeldCopiedEvent),
      declaration_of(kPendingChangedEvent),
      declaration_of(kRecordingRecoveredEvent),
      declaration_of(kInterviewToggleRequestedEvent),
  };
}

void DictationSubsystem::start() {
  // Journals of unfinished recordings first, then the queue's rounds; and
  // a key ready for the first live dictation.
  delivery_->start();
  // Nothing joins this thread, so it holds its own share of the services and they stay alive until
  // the key has been fetched, even if the subsystem is gone.
  std::thread([delivery = delivery_] {
    set_current_thread_name("stt-prewarm");
    delivery->prewarm_live_stt();
  }).detach();
  // Without the sign-in marker the shortcuts and the key stay off, but the delivery side started
  // above keeps running.
  if (!has_auth_marker(config_folder_)) return;
  // There may be no shortcut host, and a failed registration is ignored; in both cases the
  // dictation key is still started.
  if (auto* keys = shortcuts_ ? shortcuts_() : nullptr)
    (void)dictation_->register_global_shortcuts(*keys);
  dictation_->start();
}

// Dictation stops before the delivery services it was built on.
void DictationSubsystem::stop() {
  dictation_->stop();
  delivery_->stop();
}

// A held dictation counts in every phase but none, so a finished text still waiting for a press
// also keeps the program busy.
bool DictationSubsystem::busy() const {
  if (dictation_->flags()->recording_active.load()) return true;
  if (dictation_->flags()->transcribing_active.load()) return true;
  return delivery_->held().has_held_recording();
}

}  // namespace tv::dictation
