/*
 * Builds the cloud subsystems out of services the rest of the program owns. make_cloud_subsystems
 * first collects its dependencies, then creates the shared delete queue, back-off slot and
 * CloudCopies, then the upload loop on top of them, and last the objects it returns. The parts
 * reach settings, token, events and recordings through small lambdas that capture shared pointers,
 * which keeps those services alive as long as the lambdas. The two local classes are thin adapters
 * that forward calls to these parts.
 */
#include "cloud/cloud_wiring.h"

#include "account/token_store.h"
#include "call/recording_commands.h"
#include "call/recording_files.h"
#include "cloud/cloud_audio_loop.h"
#include "cloud/cloud_commands.h"
#include "cloud/cloud_copies.h"
#include "cloud/cloud_deletes.h"
#include "cloud/cloud_events.h"
#include "cloud/file_transcription.h"
#include "config/settings_store.h"
#include "history/history_service.h"
#include "net/service_requests.h"
#include "platform/app_log.h"
#include "port/page_bridge.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/required.h"

namespace tv::cloud {

namespace {

// The account's copies as the recordings' deletes reach them.
class ProgramCloudCopies final : public call::RecordingCloudCopies {
 public:
  ProgramCloudCopies(std::shared_ptr<const CloudCopies> copies,
                     std::shared_ptr<CloudAudioLoop> loop)
      : copies_(std::move(copies)), loop_(std::move(loop)) {}
  // The two notices go to different parts: a delete is handled by the copies, while word that a
  // recording is in the account goes to the loop.
  void delete_cloud_copy(const std::string& id) override { copies_->delete_cloud_copy(id); }
  void kept_in_account(const std::string& id) override { loop_->kept_in_account(id); }

 private:
  std::shared_ptr<const CloudCopies> copies_;
  std::shared_ptr<CloudAudioLoop> loop_;
};

// The cloud recordings' commands, whose upload loop starts when the
// launch raises its step; the wake it waits on lives as long as it.
class CloudAudioSubsystem final : public bridge::Subsystem {
 public:
  // Members are initialised in the order they are declared, so inner_ is already set when started_
  // is built. The handler has to take its pointer from inner_, because the parameter inner has
  // been moved from by then.
  CloudAudioSubsystem(std::unique_ptr<CloudRecordingsSubsystem> inner,
                      std::shared_ptr<WakeSignal> wake, Signal<>& start)
      : inner_(std::move(inner)),
        wake_(std::move(wake)),
        started_(start.connect([inner = inner_.get()] { inner->start_loop(); })) {}
  std::string_view name() const override { return inner_->name(); }
  void register_commands(bridge::CommandSink& sink) override { inner_->register_commands(sink); }
  std::vector<bridge::EventDeclaration> events() const override {
    return {bridge::declaration_of(kCloudAudioChangedEvent)};
  }
  // Forwards the ordinary start without touching the loop; start_loop is called from the signal
  // handler set up in the constructor.
  void start() override { inner_->start(); }
  void stop() override { inner_->stop(); }

 private:
  std::unique_ptr<CloudRecordingsSubsystem> inner_;
  std::shared_ptr<WakeSignal> wake_;
  // Declared last so that it is destroyed first: its handler holds a raw pointer to the object
  // inner_ owns.
  SignalConnection started_;
};

}  // namespace

CloudSubsystems make_cloud_subsystems(CloudDeps deps) {
  // Kept as a reference here and passed on below by address, so the clock must outlive the
  // subsystems built from it.
  const Clock& clock = *required(deps.clock, "the clock");
  auto settings = required(deps.settings, "the settings service");
  if (!deps.folders) throw MissingPart("the per-user folders");
  // Needed only during this call, to work out the path of the delete queue's file.
  const AppFolders& folders = *deps.folders;
  auto ports = required(deps.ports, "the desktop ports");
  auto events = required(deps.events, "the page events");
  auto history = required(deps.history, "the history service");
  auto current_call = required(deps.call.current, "the running call");
  auto recording_commands = required(deps.call.recordings, "the recordings' commands");
  auto wake = required(deps.cloud_audio_wake, "the cloud-audio wake");
  auto start = required(deps.start_cloud_audio, "the cloud-audio start slot");
  auto dialogs = required(std::move(deps.dialogs), "the file dialogs getter");
  auto main = required(std::move(deps.main), "the main-thread runner");

  // The copies of call recordings in the account: one delete queue, one
  // retry table and one back-off for the delete task and the upload loop.
  auto deletes = std::make_shared<const CloudDeleteQueue>(cloud_deletes_path(folders));
  // Runs at each use instead of fixing one token at launch. The copies, the loop and the commands
  // all receive this same lambda.
  auto token = [ports] { return fetch_auth_token(*ports); };
  auto api = [settings] { return api_base_url(*settings); };
  auto log = [](std::string_view line) { append_log_line(line); };
  // One slot goes to both the copies and the loop; giving each its own would let one carry on
  // while the other is backing off.
  auto backoff = std::make_shared<BackoffSlot>(clock);
  auto copies = std::make_shared<const CloudCopies>(
      CloudCopyParts{deletes, std::make_shared<UploadRetries>(clock), token, api, log, backoff});
  CloudAudioParts loop_parts;
  loop_parts.copies = copies;
  loop_parts.backoff = backoff;
  loop_parts.load_settings = [settings] { return settings->load(); };
  loop_parts.fetch_token = token;
  loop_parts.api_base = api;
  loop_parts.call_running = [current_call] { return current_call->running(); };
  loop_parts.scan = [recording_commands] { return local_recordings(*recording_commands); };
  loop_parts.set_cloud_state = [recording_commands](const std::string& id,
                                                    const std::string& cloud) {
    recording_commands->update_cloud_state(id, cloud);
  };
  // Captures its own copy of the folder value, because deps ends with this function while the loop
  // goes on calling the lambda.
  loop_parts.meta_exists = [recordings = deps.call.recordings_folder](const std::string& id) {
    return call::recording_meta_file(recordings, id);
  };
  loop_parts.cloud_audio_changed = [events] { bridge::emit_all(events, kCloudAudioChangedEvent); };
  loop_parts.log = log;
  loop_parts.clock = &clock;
  // A raw pointer that owns nothing; the subsystem created below receives the shared pointer and
  // holds on to the wake.
  loop_parts.wake = wake.get();
  auto loop = std::make_shared<CloudAudioLoop>(std::move(loop_parts));

  CloudSubsystems out;
  // Shares the loop with the subsystem below, so a notice from the recordings' commands reaches
  // the same loop that does the uploads.
  out.copies = std::make_shared<ProgramCloudCopies>(copies, loop);
  out.cloud_recordings = std::make_unique<CloudAudioSubsystem>(
      std::make_unique<CloudRecordingsSubsystem>(std::make_shared<const CloudRecordingCommands>(
                                                     CloudCommandParts{token, api, deletes, log}),
                                                 loop),
      wake, *start);
  // Has a token source of its own, load_auth_token, instead of the lambda shared by the cloud
  // parts above.
  out.file_transcription = std::make_unique<FileTranscriptionSubsystem>(
      std::make_shared<FileTranscriptions>(FileTranscriptionParts{
          [ports] { return load_auth_token(*ports); },
          [settings] { return settings->load(); },
          [events](const UploadProgress& p) {
            // Progress is sent to the "dashboard" page alone, unlike the cloud-audio change above,
            // which goes out through emit_all.
            bridge::emit_to(events, "dashboard", kUploadProgressEvent, p);
          },
          log,
          &clock,
          std::chrono::seconds(15),
          std::nullopt,
      }),
      history, recording_commands, events, std::move(dialogs), main);
  return out;
}

}  // namespace tv::cloud
