/*
 * Turns an accepted call into a running one: it fixes the start time, opens the recording and
 * voice context, fills a session, puts it in the engine's slot, then starts the capture threads
 * and tasks and switches the windows. Sound flows from the two capture threads through one queue
 * per side into that side's transcription task. The session, both threads and the engine's
 * destructor share one stop flag. The order matters: a session must be filled before the slot
 * shows it to other threads, and the queues must exist before either end starts.
 */
#include "call/call_start.h"

#include "call/call_events.h"

#include <nlohmann/json.hpp>

#include "call/call_text.h"
#include "call/live_call_tasks.h"
#include "call/live_channel.h"
#include "call/server_contact.h"
#include "config/settings_store.h"
#include "net/service_requests.h"
#include "runtime/required.h"
#include "runtime/threads.h"

namespace tv::call {

// Each closure keeps a share of the service, so the access may outlive the caller's pointer. The
// service must not be null, since both closures use it unchecked.
CallSettingsAccess program_call_settings(std::shared_ptr<SettingsService> settings) {
  return {[settings] { return settings->load(); },
          [settings](const Settings& s) { return settings->save(s); }};
}

CallServiceAccess program_call_service_access(std::shared_ptr<port::Ports> ports,
                                              std::shared_ptr<const SettingsService> settings) {
  CallServiceAccess access;
  access.token = [ports = std::move(ports)] { return require_auth_token(*ports); };
  // Worked out at each request rather than once here, and the only member that copes with missing
  // settings.
  access.api_base = [settings] {
    return settings ? api_base_url(*settings) : trim_api_base(default_settings().api_url);
  };
  access.client = call_http_client;
  return access;
}

// The three required parts are checked first, because later code calls them without a test. Tasks
// are built here only when none were given.
CallEngine::CallEngine(Parts parts) : parts_(std::move(parts)) {
  required(parts_.voices, "the speaker voices");
  required(parts_.assistant, "the call's people task");
  required(parts_.shell, "the call's shell");
  if (!parts_.tasks) {
    LiveCallTasks::Parts tasks;
    // The tasks point at this engine's own slot and stopping list, so those objects must stay
    // where they are; a copied engine would leave the pointers aimed at the old one.
    tasks.slot = &slot_;
    tasks.stopping = &stopping_;
    tasks.recordings = parts_.recorder ? parts_.recorder->recordings() : std::nullopt;
    tasks.shell = parts_.shell;
    if (parts_.channel) tasks.channel = parts_.channel;
    tasks.timings = parts_.timings;
    tasks.wake_cloud_audio = parts_.wake_cloud_audio;
    parts_.tasks = std::make_shared<LiveCallTasks>(std::move(tasks));
  }
}

CallEngine::~CallEngine() {
  // Raises the flag that the capture threads were given in their contexts. With no running call
  // the slot yields null and there is nothing to stop.
  if (auto s = slot_.take()) s->capture_stop->store(true);
}

// A first start records under the session id itself. A rejoin needs another name so that it
// doesn't land on the earlier part: without a folder to look in, "abc" becomes "abc-2".
std::string CallEngine::recording_id_for(const CallStartInfo& info) const {
  if (!info.rejoin) return info.session_id;
  const auto recordings = parts_.recorder ? parts_.recorder->recordings() : std::nullopt;
  // Without a recordings folder nothing can be looked at: the first number.
  if (!recordings) return info.session_id + "-2";
  return rejoin_recording_id(*recordings, info.session_id);
}

// Remembers the mode for the next call, with "sales" stored as "meeting". Does nothing unless both
// load and save are set. The result of saving is dropped, so a failed write can't stop a call that
// is already running.
void CallEngine::save_call_mode(const std::string& call_mode) {
  if (!parts_.settings.load || !parts_.settings.save) return;
  const std::string mode = call_mode == "sales" ? "meeting" : call_mode;
  Settings s = parts_.settings.load();
  if (s.agent_mode != mode) {
    s.agent_mode = mode;
    (void)parts_.settings.save(s);
    parts_.app.emit_event(kAgentModeChangedEvent, mode);
  } else if (s.last_call_mode != mode) {
    (void)parts_.settings.save(s);
  }
}

std::string CallEngine::begin_call_session(CallStartInfo info, std::string api_base,
                                           SecretText token,
                                           std::shared_ptr<const http::Client> http) {
  const CallApp app = parts_.app;
  const Clock& clock = *app.clock;
  // Shared by the session and both capture contexts, so raising it once reaches both sides.
  auto capture_stop = std::make_shared<std::atomic<bool>>(false);

  // 2. The start instant and time, moved back by what already ran.
  const SteadyTime now = clock.now();
  const SystemTime wall = clock.system_now();
  // Anything beyond a century cannot be represented on both clocks.
  const bool movable =
      info.elapsed.count() > 0 && info.elapsed < std::chrono::hours(24 * 365 * 100);
  // A call that already ran 90 s and is set up at 10:01:30 gets 10:00:00 as its start, so times
  // measured from it carry on instead of restarting at zero. A zero, negative or too large elapsed
  // time leaves the start at now. The casts fit nanoseconds to each clock's own tick.
  const auto back = std::chrono::duration_cast<SteadyTime::duration>(info.elapsed);
  const SteadyTime start_instant = movable ? now - back : now;
  const SystemTime start_time =
      movable ? wall - std::chrono::duration_cast<SystemTime::duration>(info.elapsed) : wall;

  // 3-4. The recording. The session id comes from the service and names a
  // folder, so an id that breaks the id rule gets no recording.
  std::shared_ptr<CallRecording> recording;
  std::string recording_id;
  if (is_valid_recording_id(info.session_id)) {
    recording_id = recording_id_for(info);
    // Without a recorder this stays null, and the session and both captures are handed that null.
    if (parts_.recorder) recording = parts_.recorder->start(recording_id, info.mode, start_instant);
  } else {
    app.write_log("[interview] the session id isn't usable as a folder name; no recording");
  }

  // 5-6. The voice context of meeting and sales calls.
  std::shared_ptr<CallVoice> voice;
  std::shared_ptr<PeopleUpdates> people;
  std::uint32_t highest_part = info.speaker_part;
  if (info.voice_memory && is_meeting_mode(info.mode)) {
    CallVoiceRequest request;
    request.mode = info.mode;
    request.voice_memory = info.voice_memory;
    request.rejoin = info.rejoin;
    request.session_id = info.session_id;
    request.recordings = parts_.recorder ? parts_.recorder->recordings() : std::nullopt;
    // The folder comes from the recording itself, so this step has to follow the recorder's start.
    if (recording) request.recording_folder = recording->folder();
    request.highest_speaker = info.highest_speaker;
    request.highest_part = info.speaker_part;
    if (auto started = parts_.voices->start_call_voice(app, request)) {
      voice = started->voice;
      people = started->people;
      // The larger number wins, so numbering never falls back: 2 from the start info and 4 from
      // the voice context give 4.
      highest_part = std::max(highest_part, started->highest_part);
    }
  }

  // 7. The session.
  auto session = std::make_shared<CallSession>();
  session->app = app;
  session->id = info.session_id;
  session->mode = info.mode;
  session->api_base = std::move(api_base);
  session->token = std::move(token);
  session->http = std::move(http);
  session->start_instant = start_instant;
  session->start_time = start_time;
  session->stt_context = std::move(info.stt_context);
  session->capture_stop = capture_stop;
  session->recording = recording;
  session->voice = voice;
  session->speaker_part = highest_part;
  session->tasks = parts_.tasks;
  // The recorder may have taken another folder than the one asked for.
  session->recording_id = recording ? recording->id() : recording_id;
  session->self = session;

  // 8. The people task holds only a weak reference.
  if (people && voice) {
    auto assistant = parts_.assistant;
    std::weak_ptr<CallSession> weak = session;
    app.start_task(
        [assistant, app, weak, people] { assistant->publish_people(app, weak, people); });
  }

  // 9. Into the slot.
  slot_.store(session);

  // 10. The call mode into the settings.
  save_call_mode(info.mode);

  // 11-12. Queues, the microphone link and the capture threads.
  auto [them_send, them_recv] = make_call_audio_queue();
  // The microphone thread fills this queue and the system-audio thread the other; the receiving
  // ends go to the channels below.
  auto [you_send, you_recv] = make_call_audio_queue();
  // Runs from the microphone thread, which gets the sender, to the system-audio thread, which gets
  // the receiver.
  auto [mic_send, mic_recv] = make_mic_ready();
  // Members are given by position. The two nulls are the readiness receiver and the voice context,
  // which only the system-audio side gets.
  CallCaptureContext mic_ctx{std::move(mic_send), nullptr,   app,     start_instant, capture_stop,
                             std::move(you_send), recording, nullptr, sounds_,       parts_.audio};
  CallCaptureContext sys_ctx{MicReadySender(), std::move(mic_recv),  app,       start_instant,
                             capture_stop,     std::move(them_send), recording, voice,
                             sounds_,          parts_.audio};
  // A side whose thread cannot start is told to the pages as that side's
  // failure; the other side and the call go on.
  try {
    // The context moves into the closure, and the session keeps the thread. The thread's own stop
    // token is ignored, as the stop flag travels in the context.
    session->capture.threads.push_back(
        spawn_named("interview-mic", [ctx = std::move(mic_ctx)](std::stop_token) mutable {
          run_call_mic_thread(std::move(ctx));
        }));
  } catch (const std::system_error& e) {
    // The context went into the closure and is destroyed with it, so the sending ends of this
    // side's queue and of the readiness link are gone too, and no receiver is left with an idle
    // live sender.
    app.write_log(std::string("[interview] mic: couldn't start its thread (") + e.what() + ")");
    app.emit_event(kInterviewErrorEvent, std::string(kMicrophoneWontOpen));
  }
  try {
    session->capture.threads.push_back(
        spawn_named("interview-system-audio", [ctx = std::move(sys_ctx)](std::stop_token) mutable {
          run_call_system_audio_thread(std::move(ctx));
        }));
  } catch (const std::system_error& e) {
    app.write_log(std::string("[interview] system audio: couldn't start its thread (") + e.what() +
                  ")");
    app.emit_event(kInterviewErrorEvent,
                   std::string("Can't hear the other side: couldn't start listening to the sound "
                               "output (no thread)"));
  }

  // 13. The channels (them first) and the heartbeat.
  auto tasks = parts_.tasks;
  // The shared holder lets the task's closure be copied, while the receiver itself is moved out
  // once, when the task runs.
  auto them_audio = std::make_shared<AudioQueueReceiver>(std::move(them_recv));
  auto you_audio = std::make_shared<AudioQueueReceiver>(std::move(you_recv));
  // Each channel holds one count of lines_in_flight for its whole life, so
  // the stop waits for its last words.
  auto channel = [tasks, app, session](SpeakerSide side,
                                       std::shared_ptr<AudioQueueReceiver> audio) {
    // Tested before counting: with no way to run the task, nothing would ever lower the count
    // again.
    if (!app.spawn) return;
    // Raised before the task is started, so a stop that arrives before the task first runs already
    // sees it.
    session->lines_in_flight.fetch_add(1);
    app.start_task([tasks, app, session, side, audio] {
      // Lowers the count on every way out of the task, exceptions included. The closure's share of
      // the session keeps the counter alive until then.
      struct Release {
        CallSession& s;
        ~Release() { s.lines_in_flight.fetch_sub(1); }
      } release{*session};
      tasks->run_transcription_channel(app, session, side, std::move(*audio));
    });
  };
  channel(SpeakerSide::Them, them_audio);
  channel(SpeakerSide::You, you_audio);
  // Takes no count of lines in flight, so waiting for last words doesn't wait for the heartbeat.
  app.start_task([tasks, session] { tasks->run_heartbeat(session); });

  // Decides both window steps below; the mode is still intact, as only the transcription context
  // was moved out of the info.
  const bool meeting = is_meeting_mode(info.mode);
  // 14.
  if (!meeting) parts_.shell->set_answer_keys(true);
  // 15-16.
  if (info.rejoin) app.emit_event(kInterviewRejoinedEvent, snapshot_live_info(*session));
  // Sent after the rejoin snapshot, so pages get the state of a rejoined call before they hear
  // that it started.
  app.emit_event(kInterviewStartedEvent, session->id);
  // 17.
  parts_.shell->refresh_float_visibility();
  parts_.shell->show_island();
  // 18.
  if (!meeting) {
    parts_.shell->lock_ghost_mode_for_call();
    parts_.shell->hide_dashboard();
    parts_.shell->undock_island();
  }
  return session->id;
}

std::shared_ptr<CallEngine> make_program_call_engine(
    TaskPool& pool, std::shared_ptr<SettingsService> settings, const AppFolders& folders,
    std::shared_ptr<port::Ports> ports, std::shared_ptr<CallShell> shell,
    std::shared_ptr<port::PageEvents> events, std::shared_ptr<VoiceServices> voices,
    std::shared_ptr<CallAssistant> assistant, std::function<void()> wake_cloud_audio) {
  // The tasks member stays null, which makes the engine's constructor build the live tasks from
  // the channel and wake-up set here.
  CallEngine::Parts parts;
  // A finished recording is copied to the account soon after the call.
  parts.wake_cloud_audio = std::move(wake_cloud_audio);
  parts.app = program_call_app(pool, std::move(events));
  parts.shell = std::move(shell);
  parts.voices = std::move(voices);
  parts.assistant = std::move(assistant);
  // Both sides stream to the real-time service.
  LiveChannelDeps live_deps;
  live_deps.keys = std::make_shared<ServiceSttKeys>();
  // One object serves both sides of every call of this engine; the closure below keeps it alive.
  auto live = std::make_shared<LiveChannelTasks>(std::move(live_deps));
  parts.channel = [live](CallApp app, std::shared_ptr<CallSession> session, SpeakerSide side,
                         AudioQueueReceiver audio) {
    live->run_transcription_channel(std::move(app), std::move(session), side, std::move(audio));
  };
  parts.recorder = std::make_shared<CallRecorder>(recordings_dir(folders), real_clock());
  parts.settings = program_call_settings(settings);
  // The ports are copied here, not moved, because the next line still needs them for the audio
  // host.
  parts.service = program_call_service_access(ports, settings);
  parts.audio = host_call_audio_inputs(ports->audio_host(), default_log());
  return std::make_shared<CallEngine>(std::move(parts));
}

}  // namespace tv::call
