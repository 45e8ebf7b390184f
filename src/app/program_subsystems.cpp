#include "app/program_subsystems.h"

#include "account/account_command_wiring.h"
#include "account/sign_in.h"
#include "account/token_store.h"
#include "app/call_voices.h"
#include "app/exit_hook.h"
#include "app/float_drag.h"
#include "app/overlay_windows.h"
#include "app/program_updates.h"
#include "app/program_windows.h"
#include "app/shell_commands.h"
#include "app/shell_windows.h"
#include "app/startup_shell.h"
#include "app/window_commands.h"
#include "app/window_events.h"
#include "assistant/context_documents.h"
#include "assistant/people_list.h"
#include "assistant/saved_call_commands.h"
#include "assistant/speaker_names.h"
#include "assistant/suggested_answers.h"
#include "audio/audio_folders.h"
#include "build_config.h"
#include "call/call_command_wiring.h"
#include "call/call_start.h"
#include "call/recording_command_wiring.h"
#include "call/recording_commands.h"
#include "call/recording_files.h"
#include "call/server_contact.h"
#include "cloud/cloud_audio_loop.h"
#include "cloud/cloud_commands.h"
#include "cloud/cloud_copies.h"
#include "cloud/cloud_events.h"
#include "cloud/file_transcription.h"
#include "config/settings_command_wiring.h"
#include "config/settings_store.h"
#include "dictation/delivery_services.h"
#include "dictation/dictation.h"
#include "history/history_command_wiring.h"
#include "history/history_service.h"
#include "net/service_requests.h"
#include "platform/notifications.h"
#include "platform/platform_command_wiring.h"
#include "port/page_bridge.h"
#include "port/ports.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/required.h"
#include "runtime/task_pool.h"
#include "runtime/threads.h"
#include "update/telemetry.h"

namespace tv::app {

namespace {

// Dictation's update gate and its telemetry events: the events go to the
// service; an update is required once the update checks say so.
class DictationTelemetry final : public dictation::UpdateAndTelemetry {
 public:
  DictationTelemetry(std::shared_ptr<update::Telemetry> telemetry,
                     std::shared_ptr<update::UpdateRequired> update_required)
      : telemetry_(required(std::move(telemetry), "the telemetry")),
        required_(required(std::move(update_required), "the update-required flag")) {}
  bool update_required() const override { return required_->get(); }
  void send_error_event(const std::string& text, std::optional<double> duration_secs) override {
    telemetry_->send_error_event(text, duration_secs);
  }
  void send_success_event(double duration_secs, std::uint64_t audio_bytes,
                          std::uint64_t response_ms, const std::string& language,
                          const std::string& engine) override {
    telemetry_->send_success_event(duration_secs, audio_bytes, response_ms, language, engine);
  }

 private:
  std::shared_ptr<update::Telemetry> telemetry_;
  std::shared_ptr<update::UpdateRequired> required_;
};

// The roles the overlay code calls, handed out of the program's host.
OverlayHost overlay_host_of(port::WindowHost* host) {
  if (!host) return {};
  return {host, host, host, host};
}

// Dictation as the program runs it: live transcription, the delivery queue
// and the held dictation fill its seams; the queue recovers unfinished
// journals at launch; the key and the shortcuts only for someone signed in
// at launch.
class DictationSubsystem final : public bridge::Subsystem {
 public:
  DictationSubsystem(std::shared_ptr<SettingsService> settings,
                     std::shared_ptr<HistoryService> history,
                     std::shared_ptr<ProgramWindows> windows,
                     std::function<port::GlobalShortcuts*()> shortcuts, TaskPool& pool,
                     std::shared_ptr<MainRunner> main, std::shared_ptr<port::PageEvents> events,
                     const AppFolders& folders, std::shared_ptr<port::Ports> ports,
                     std::shared_ptr<Notifications> notifications,
                     std::function<std::unique_ptr<port::KeyHook>()> make_key_hook,
                     std::function<void(const std::string&)> run_shortcut_answer,
                     std::shared_ptr<dictation::UpdateAndTelemetry> update)
      : shortcuts_(std::move(shortcuts)),
        config_folder_(folders.config_dir()),
        delivery_(delivery_services(
            dictation_env(settings, history, windows, pool, std::move(main), std::move(events),
                          folders, std::move(ports), std::move(notifications),
                          required(std::move(run_shortcut_answer), "the answer keys' request"),
                          std::move(update)),
            folders)),
        dictation_(std::make_unique<dictation::Dictation>(delivery_->dictation_env(),
                                                          std::move(make_key_hook))) {}
  std::string_view name() const override { return "dictation"; }
  dictation::Dictation& dictation() { return *dictation_; }
  bool has_held_recording() { return delivery_->held().has_held_recording(); }
  // The queue recovers the journals of the program's folders and leaves the
  // one being written alone; the live preview hears the capture's feed and
  // fetches its keys from the service.
  static std::shared_ptr<dictation::DeliveryServices> delivery_services(dictation::DictationEnv env,
                                                                        const AppFolders& folders) {
    dictation::QueueEnv queue;
    queue.journal_folder = journal_dir(folders);
    queue.active_journal = [audio = env.audio] { return active_journal(*audio); };
    dictation::LiveSessionEnv live;
    live.clock = env.clock;
    live.log = env.log;
    live.preview = env.preview;
    live.feed = env.audio->feed;
    live.fetch_key = dictation::fetch_stt_key;
    return std::make_shared<dictation::DeliveryServices>(std::move(env), std::move(queue),
                                                         std::move(live));
  }
  // What dictation keeps in the history and reads back as context, the
  // windows it opens and shows its words in, and the desktop it records from
  // and pastes into.
  static dictation::DictationEnv dictation_env(
      const std::shared_ptr<SettingsService>& settings,
      const std::shared_ptr<HistoryService>& history,
      const std::shared_ptr<ProgramWindows>& windows, TaskPool& pool,
      std::shared_ptr<MainRunner> main, std::shared_ptr<port::PageEvents> events,
      const AppFolders& folders, std::shared_ptr<port::Ports> ports,
      std::shared_ptr<Notifications> notifications, std::function<void(const std::string&)> answer,
      std::shared_ptr<dictation::UpdateAndTelemetry> update) {
    dictation::DictationEnv env = dictation::desktop_dictation_env(ports);
    env.update = std::move(update);
    env.run_shortcut_answer = std::move(answer);
    env.load_settings = [settings] { return settings->load(); };
    env.post_task = [&pool](std::function<void(std::stop_token)> fn) {
      pool.post([fn = std::move(fn), &pool] { fn(pool.stop_token()); });
    };
    env.post_to_main = [main](std::function<void()> fn) { main->post(std::move(fn)); };
    env.emit_all = bridge::emit_all_through(events);
    env.capture.events = std::move(events);
    env.pending_folder = dictation::pending_dir(folders);
    env.capture.journal_folder = journal_dir(folders);
    env.start_sample_writer = [samples = dictation_samples_dir(folders)](DictationSample sample) {
      start_sample_writer(std::move(sample), samples);
    };
    env.notify = notify_through(std::move(notifications));
    env.shell = windows;
    env.preview = windows->preview_strip();
    env.record_transcription = [history](dictation::DictationText t) {
      return history->record_transcription(std::move(t.text), std::move(t.raw_text),
                                           t.duration_secs, std::move(t.language), t.recovered,
                                           std::move(t.recording_id));
    };
    env.history_has_recording = [history](const std::string& id) {
      return history->holds_recording(id);
    };
    env.recent_dictation_context = [history] { return history->recent_dictation_context(); };
    return env;
  }
  void register_commands(bridge::CommandSink& sink) override {
    dictation_->register_commands(sink);
    delivery_->register_commands(sink);
  }
  void start() override {
    // Journals of unfinished recordings first, then the queue's rounds; and
    // a key ready for the first live dictation.
    delivery_->start();
    std::thread([delivery = delivery_] {
      set_current_thread_name("stt-prewarm");
      delivery->prewarm_live_stt();
    }).detach();
    if (!has_auth_marker(config_folder_)) return;
    if (auto* keys = shortcuts_ ? shortcuts_() : nullptr)
      (void)dictation_->register_global_shortcuts(*keys);
    dictation_->start();
  }
  void stop() override {
    dictation_->stop();
    delivery_->stop();
  }

 private:
  // The program host's shortcuts once it is built (null before).
  std::function<port::GlobalShortcuts*()> shortcuts_;
  // Where the sign-in marker is looked for at launch.
  Result<std::filesystem::path> config_folder_;
  std::shared_ptr<dictation::DeliveryServices> delivery_;
  std::unique_ptr<dictation::Dictation> dictation_;
};

}  // namespace

SubsystemList make_program_subsystems(ProgramServices services) {
  SubsystemList list;
  TaskPool* pool = required(services.pool, "the task pool");
  auto main = required(services.main, "the main-thread runner");
  const Clock& clock = *required(services.clock, "the clock");
  auto events = required(services.page_events, "the page events");
  if (!services.folders) throw MissingPart("the per-user folders");
  const AppFolders folders = *services.folders;
  auto settings = required(services.settings, "the settings service");
  auto ports = required(services.ports, "the desktop ports");
  auto notifications = required(services.notifications, "the notifications");
  auto notify = notify_through(notifications);
  auto history = required(services.history, "the history service");
  auto windows = required(services.windows, "the program's windows");
  auto live_calls = required(services.live_calls, "the live-call look-up");
  auto sign_ins = required(services.sign_ins, "the pending sign-ins");
  auto exit = required(services.exit, "the exit path");
  auto host = required(services.host, "the window host getter");
  auto make_key_hook = required(services.make_key_hook, "the key hook maker");
  auto startup = required(services.startup, "the start-up shell");
  auto updates = required(services.updates, "the update services");
  // The update checks reach the menu and dictation, which are built below.
  struct UpdateReach {
    ShellWindowsSubsystem* shell = nullptr;
    DictationSubsystem* dictation = nullptr;
  };
  auto reach = std::make_shared<UpdateReach>();
  auto telemetry = required(services.telemetry, "the telemetry");
  // The floating button's drag, shared by its commands and monitor follow.
  auto drag = std::make_shared<FloatDrag>();
  // The call engine and the windows ask each other (the engine's shell is
  // the windows; the windows ask whether a call runs): the engine first.
  auto voices = required(services.voices, "the voice service");
  auto cloud_wake = required(services.cloud_audio_wake, "the cloud-audio wake");
  auto start_cloud_audio = required(services.start_cloud_audio, "the cloud-audio start slot");
  auto start_update_check = required(services.start_update_check, "the update-check start slot");
  auto calls = call::make_program_call_engine(
      *pool, settings, folders, ports, windows, events, std::make_shared<ProgramCallVoices>(voices),
      std::make_shared<assistant::PeopleList>(), [cloud_wake] { cloud_wake->notify(); });
  live_calls->connect(calls);
  // The suggested answers read the running call and its sound times; the
  // aliasing reference keeps the engine (which owns those times) alive.
  auto answers = std::make_shared<assistant::SuggestedAnswers>(assistant::AnswerParts{
      calls->app(),
      [weak = std::weak_ptr<call::CallEngine>(calls)]() -> std::shared_ptr<call::CallSession> {
        auto engine = weak.lock();
        return engine ? engine->current_call_session() : nullptr;
      },
      std::shared_ptr<call::CallSoundTimes>(calls, &calls->sounds()), assistant::AnswerLimits{}});
  OverlayServices overlay_services;
  overlay_services.host = [host] { return overlay_host_of(host()); };
  overlay_services.drag = drag;
  overlay_services.emit_all = page_emit_all(events);
  overlay_services.settings = [settings] { return settings->load(); };
  overlay_services.ports = ports;
  overlay_services.main = main;
  overlay_services.signed_in = [folders] { return has_auth_marker(folders.config_dir()); };
  // The windows ask through a weak link: the engine holds the windows as
  // its shell, so a strong one would keep both alive for ever.
  std::weak_ptr<call::CallEngine> weak_calls = calls;
  // Whether a call runs, as the overlays and the cloud-audio loop ask it.
  auto call_running = [weak_calls] {
    auto engine = weak_calls.lock();
    return engine && engine->current_call_session() != nullptr;
  };
  overlay_services.call_running = call_running;
  auto overlays = std::make_shared<OverlayWindows>(std::move(overlay_services));
  ShellWindowsHooks hooks;
  hooks.notify = notify;
  hooks.try_notify = [notifications](std::string_view title, std::string_view body) {
    return notifications->try_show(title, body);
  };
  hooks.foreground = system_foreground_facts(ports);
  hooks.call_mode = [weak_calls]() -> std::optional<std::string> {
    auto engine = weak_calls.lock();
    auto session = engine ? engine->current_call_session() : nullptr;
    if (!session) return std::nullopt;
    return session->mode;
  };
  hooks.on_welcome_event = [config = folders.config_dir()](const port::WindowEvent& e) {
    WelcomeCloseServices welcome;
    if (config) welcome.config_folder = *config;
    on_welcome_window_event(e, welcome);
  };
  hooks.quit = [exit] { exit->request_exit(0); };
  update::UpdateCheckParts check_parts;
  check_parts.clock = &clock;
  check_parts.updaters = updates->updaters;
  check_parts.installer = updates->installer;
  check_parts.load_token = [ports]() -> std::optional<SecretText> {
    auto token = load_auth_token(*ports);
    if (!token || !*token) return std::nullopt;
    return std::move(**token);
  };
  check_parts.idle = [reach, weak_calls] {
    auto* d = reach->dictation;
    if (!d) return false;
    if (d->dictation().flags()->recording_active.load()) return false;
    if (d->dictation().flags()->transcribing_active.load()) return false;
    if (auto engine = weak_calls.lock(); engine && engine->current_call_session()) return false;
    return !d->has_held_recording();
  };
  check_parts.offer_update_restart = [reach](const std::string& version) {
    if (auto* w = reach->shell ? reach->shell->windows() : nullptr)
      w->float_menu().offer_update_restart(version);
  };
  check_parts.notify = notify;
  // The user waits for this answer: where the desktop shows no
  // notification, the float's menu shows it in a window of its own.
  check_parts.answer = [reach, notify](std::string_view title, std::string_view body) {
    if (auto* w = reach->shell ? reach->shell->windows() : nullptr)
      return w->float_menu().answer_update_check(title, body);
    notify(title, body);
  };
  check_parts.restart = [exit] { exit->restart_into_update(); };
  // The menu check runs on the pool: the pool's stop at quit ends its
  // requests, so the pool's shutdown never waits on a slow peer.
  check_parts.stop = pool->stop_token();
  check_parts.marker = program_updating_from_path(folders);
  check_parts.running_version = std::string(build::kAppVersion);
  auto update_checks = std::make_shared<update::UpdateChecks>(std::move(check_parts));
  hooks.check_for_updates = [pool, update_checks] {
    pool->post([update_checks] { update_checks->check_for_updates_from_menu(); });
  };
  exit->set_install_update_on_quit(
      [installer = updates->installer] { installer->install_update_on_quit(); });
  hooks.timers = make_real_shell_timers(*pool, main);
  auto shell_windows = std::make_unique<ShellWindowsSubsystem>(
      [host, main]() -> std::optional<ShellWindows::Host> {
        port::WindowHost* h = host();
        if (!h) return std::nullopt;
        return ShellWindows::Host{*h, *h, *h, *h, *h, *h, *h, *main};
      },
      std::move(hooks));
  ShellWindowsSubsystem* shell_windows_ptr = shell_windows.get();
  auto dictation = std::make_unique<DictationSubsystem>(
      settings, history, windows,
      services.shortcuts ? services.shortcuts
                         : [host]() -> port::GlobalShortcuts* { return host(); },
      *pool, main, events, folders, ports, notifications, make_key_hook,
      [answers](const std::string& depth) { answers->run_shortcut_answer(depth); },
      std::make_shared<DictationTelemetry>(telemetry, updates->required));
  reach->shell = shell_windows_ptr;
  reach->dictation = dictation.get();
  windows->connect({[host] { return overlay_host_of(host()); }, overlays,
                    [shell_windows_ptr] { return shell_windows_ptr->windows(); }, &startup->ghost(),
                    &startup->modes(), &dictation->dictation(),
                    [settings] { return settings->load(); }, &clock, main});

  // First in the list, so it stops last: the events of the others' last
  // steps still get their chance.
  list.push_back(std::make_unique<update::TelemetrySubsystem>(telemetry));
  list.push_back(std::make_unique<SettingsSubsystem>(settings));
  list.push_back(std::make_unique<AccountSubsystem>(settings, sign_ins, ports));
  list.push_back(std::make_unique<PlatformSubsystem>(ports, main));
  list.push_back(std::make_unique<HistorySubsystem>(history, events, ports));
  list.push_back(std::make_unique<ShellSubsystem>(drag, exit, folders, services.hold_key_seen));
  list.push_back(std::move(shell_windows));
  list.push_back(std::make_unique<StartupShellSubsystem>(std::move(startup)));
  // The copies of call recordings in the account: one delete queue, one
  // retry table and one back-off for the delete task and the upload loop.
  auto cloud_deletes =
      std::make_shared<const cloud::CloudDeleteQueue>(cloud::cloud_deletes_path(folders));
  auto cloud_token = [ports] { return fetch_auth_token(*ports); };
  auto cloud_api = [settings] { return api_base_url(*settings); };
  auto cloud_log = [](std::string_view line) { append_log_line(line); };
  auto cloud_backoff = std::make_shared<BackoffSlot>(clock);
  auto cloud_copies = std::make_shared<const cloud::CloudCopies>(
      cloud::CloudCopyParts{cloud_deletes, std::make_shared<cloud::UploadRetries>(clock),
                            cloud_token, cloud_api, cloud_log, cloud_backoff});
  auto recordings = call::recordings_dir(folders);
  auto recording_commands =
      std::make_shared<call::RecordingCommands>(recordings, call::desktop_file_explorer(ports));
  cloud::CloudAudioParts loop_parts;
  loop_parts.copies = cloud_copies;
  loop_parts.backoff = cloud_backoff;
  loop_parts.load_settings = [settings] { return settings->load(); };
  loop_parts.fetch_token = cloud_token;
  loop_parts.api_base = cloud_api;
  loop_parts.call_running = call_running;
  loop_parts.scan = [recording_commands] { return cloud::local_recordings(*recording_commands); };
  loop_parts.set_cloud_state = [recording_commands](const std::string& id,
                                                    const std::string& cloud) {
    recording_commands->update_cloud_state(id, cloud);
  };
  loop_parts.meta_exists = [recordings](const std::string& id) {
    return call::recording_meta_file(recordings, id);
  };
  loop_parts.cloud_audio_changed = [events] {
    bridge::emit_all(events, cloud::kCloudAudioChangedEvent);
  };
  loop_parts.log = cloud_log;
  loop_parts.clock = &clock;
  loop_parts.wake = cloud_wake.get();
  auto cloud_loop = std::make_shared<cloud::CloudAudioLoop>(std::move(loop_parts));
  list.push_back(std::make_unique<call::RecordingsSubsystem>(
      recordings, clock, recording_commands, [calls] { return calls->slot().live_recording(); },
      [cloud_copies](const std::string& id) { cloud_copies->delete_cloud_copy(id); },
      [cloud_loop](const std::string& id) { cloud_loop->kept_in_account(id); }));
  auto cloud = std::make_unique<cloud::CloudRecordingsSubsystem>(
      std::make_shared<const cloud::CloudRecordingCommands>(
          cloud::CloudCommandParts{cloud_token, cloud_api, cloud_deletes, cloud_log}),
      cloud_loop);
  *start_cloud_audio = [loop = cloud.get()] { loop->start_loop(); };
  list.push_back(std::move(cloud));
  list.push_back(std::make_unique<VoicesSubsystem>(voices));
  list.push_back(std::make_unique<call::CallSubsystem>(calls, ports));
  list.push_back(std::make_unique<assistant::AssistantSubsystem>(answers));
  // The saved-call views read the stored token and the API base afresh for
  // each request, as the call start does.
  {
    const call::CallServiceAccess service = call::program_call_service_access(ports, settings);
    const assistant::ServiceAccess access{service.token, service.api_base};
    list.push_back(std::make_unique<assistant::SavedCallsSubsystem>(
        std::make_shared<assistant::SavedCallRecords>(access),
        std::make_shared<assistant::CallChat>(
            assistant::CallChatParts{access, &clock, call::default_log(), {}})));
  }
  list.push_back(std::make_unique<cloud::FileTranscriptionSubsystem>(
      std::make_shared<cloud::FileTranscriptions>(cloud::FileTranscriptionParts{
          [ports] { return load_auth_token(*ports); },
          [settings] { return settings->load(); },
          [events](const cloud::UploadProgress& p) {
            bridge::emit_to(events, "dashboard", cloud::kUploadProgressEvent, p);
          },
          [](std::string_view line) { append_log_line(line); },
          &clock,
          std::chrono::seconds(15),
          std::nullopt,
      }),
      history, recording_commands, events, [host]() -> port::FileDialogs* { return host(); },
      main));
  assistant::SpeakerNamesParts speaker_names;
  speaker_names.current_call = [weak_calls]() -> std::shared_ptr<call::CallSession> {
    auto engine = weak_calls.lock();
    return engine ? engine->current_call_session() : nullptr;
  };
  speaker_names.token = [ports] { return call::require_auth_token(*ports); };
  speaker_names.api_base = [settings] { return api_base_url(*settings); };
  list.push_back(std::make_unique<assistant::SpeakerNamesSubsystem>(std::move(speaker_names)));
  // The call's documents reach the service as the call engine does: its
  // token reader and API base, read afresh for each request.
  list.push_back(std::make_unique<assistant::ContextDocumentsSubsystem>(
      std::make_shared<assistant::ContextDocuments>(assistant::ContextDocumentParts{
          calls->app(), calls->service(), [host]() -> port::FileDialogs* { return host(); },
          main})));
  list.push_back(std::make_unique<WindowCommandsSubsystem>(overlays, windows, main));
  list.push_back(std::move(dictation));
  auto update = std::make_unique<update::UpdateSubsystem>(update_checks, updates->required);
  *start_update_check = [u = update.get()] { u->start_check(); };
  list.push_back(std::move(update));
  return list;
}

void SubsystemSet::register_all(bridge::CommandSink& sink) {
  for (auto& s : subsystems_) s->register_commands(sink);
}

void SubsystemSet::start_all() {
  while (started_ < subsystems_.size()) {
    subsystems_[started_]->start();
    ++started_;
  }
}

void SubsystemSet::stop_all() {
  while (started_ > 0) {
    --started_;
    subsystems_[started_]->stop();
  }
}

}  // namespace tv::app
