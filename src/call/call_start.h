// The call engine of the program: the slot of the running call, the list
// of calls still stopping, the interview-toggle request, the sound times of
// both sides, and the start of a call that the service has accepted
// (begin_call_session), which sets up the recording, the voice context,
// the capture threads and the call's tasks, and switches the windows into
// call mode.
//
// Threads: begin_call_session runs on a worker of the task runtime (it
// waits for the file system and window operations, never for the network);
// everything else may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "call/call_capture.h"
#include "call/call_ending.h"
#include "call/call_seams.h"
#include "call/call_session.h"
#include "call/live_call_tasks.h"
#include "config/settings.h"
#include "port/ports.h"

namespace tv {
class SettingsService;
}

namespace tv::call {

struct CallStartInfo {
  std::string session_id;
  std::string mode;
  std::chrono::nanoseconds elapsed{0};
  json::Json stt_context;
  std::uint32_t speaker_part = 0;
  std::uint32_t highest_speaker = 0;
  bool rejoin = false;
  bool voice_memory = false;
};

struct CallSettingsAccess {
  std::function<Settings()> load;
  std::function<Status(const Settings&)> save;
};
// The program's settings service's load and save.
CallSettingsAccess program_call_settings(std::shared_ptr<SettingsService> settings);

// Where a start or a live-call check gets the sign-in token, the API base
// address and a new call client: the credential store, the settings and
// the shared client builder by default (with no settings service, the
// default record's address).
struct CallServiceAccess {
  std::function<Result<SecretText>()> token;
  std::function<std::string()> api_base;
  std::function<Result<http::Client>()> client;
  // The voice-memory question; null: fetch_voice_memory_flag.
  std::function<bool(const http::Client&, const std::string& api_base, const SecretText& token,
                     const std::string& mode)>
      voice_memory;
};
// The program's: the token from the credential store of `ports`, the
// service address from `settings` (none: the default record's).
CallServiceAccess program_call_service_access(
    std::shared_ptr<port::Ports> ports, std::shared_ptr<const SettingsService> settings = nullptr);

class CallEngine {
 public:
  struct Parts {
    CallApp app;
    std::shared_ptr<CallRecorder> recorder;  // may be null: no recordings
    CallSettingsAccess settings;
    // Required, all three: a call without speaker voices, people or
    // windows is handed the stand-ins (NoVoiceServices, NoCallAssistant,
    // NoCallShell) by whoever builds it.
    std::shared_ptr<VoiceServices> voices;
    std::shared_ptr<CallAssistant> assistant;
    std::shared_ptr<CallShell> shell;
    // null: LiveCallTasks with the channel, timings and wake-up below.
    std::shared_ptr<CallTasks> tasks;
    ChannelBody channel;  // null: each side's audio is drained unheard
    LiveCallTimings timings;
    std::function<void()> wake_cloud_audio;
    CallAudioInputs audio;
    // Empty members: the settings' service over the builder's client, and
    // nobody signed in.
    CallServiceAccess service;
  };
  // Throws MissingPart without the voices, the assistant or the shell.
  explicit CallEngine(Parts parts);
  ~CallEngine();
  CallEngine(const CallEngine&) = delete;
  CallEngine& operator=(const CallEngine&) = delete;

  // Never fails; answers the session id.
  std::string begin_call_session(CallStartInfo info, std::string api_base, SecretText token,
                                 std::shared_ptr<const http::Client> http);

  std::shared_ptr<CallSession> current_call_session() const { return slot_.current(); }
  CallSlot& slot() { return slot_; }
  StoppingCalls& stopping() { return stopping_; }
  CallSoundTimes& sounds() { return *sounds_; }
  const CallApp& app() const { return parts_.app; }
  const std::shared_ptr<CallTasks>& tasks() const { return parts_.tasks; }
  const CallServiceAccess& service() const { return parts_.service; }
  // Held by the one start or live-call check that is setting up a call.
  std::atomic<bool>& call_starting() { return call_starting_; }

 private:
  std::string recording_id_for(const CallStartInfo& info) const;
  void save_call_mode(const std::string& mode);

  Parts parts_;
  CallSlot slot_;
  StoppingCalls stopping_;
  std::atomic<bool> call_starting_{false};
  std::shared_ptr<CallSoundTimes> sounds_ = std::make_shared<CallSoundTimes>();
};

// The program's engine: tasks on `pool`, recordings under
// recordings_dir(folders), `settings`, the audio host and the sign-in token
// of `ports`, both sides streamed live to the real-time service, and the
// program's windows through `shell`, its events to the pages through
// `events`, the speaker voices of meeting and sales calls through `voices`
// and their people task through `assistant`.
std::shared_ptr<CallEngine> make_program_call_engine(
    TaskPool& pool, std::shared_ptr<SettingsService> settings, const AppFolders& folders,
    std::shared_ptr<port::Ports> ports, std::shared_ptr<CallShell> shell,
    std::shared_ptr<port::PageEvents> events, std::shared_ptr<VoiceServices> voices,
    std::shared_ptr<CallAssistant> assistant, std::function<void()> wake_cloud_audio);

}  // namespace tv::call
