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
#include "config/settings.h"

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
// load_settings and save_settings.
CallSettingsAccess program_call_settings();

class CallEngine {
 public:
  struct Parts {
    CallApp app;
    std::shared_ptr<CallRecorder> recorder;  // may be null: no recordings
    CallSettingsAccess settings;
    std::shared_ptr<VoiceServices> voices = std::make_shared<NoVoiceServices>();
    std::shared_ptr<CallAssistant> assistant = std::make_shared<NoCallAssistant>();
    std::shared_ptr<CallShell> shell = std::make_shared<NoCallShell>();
    std::shared_ptr<CallTasks> tasks;  // null: the stand-in (StandInCallTasks)
    CallAudioInputs audio;
  };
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

 private:
  std::string recording_id_for(const CallStartInfo& info) const;
  void save_call_mode(const std::string& mode);

  Parts parts_;
  CallSlot slot_;
  StoppingCalls stopping_;
  std::shared_ptr<CallSoundTimes> sounds_ = std::make_shared<CallSoundTimes>();
};

// The program's engine: events through the page bridge, tasks on the task
// pool, recordings under recordings_dir(), the settings file, the system's
// audio host. The shell, voices, assistant and live channel are stand-ins
// until those parts are wired.
std::shared_ptr<CallEngine> make_program_call_engine();

// Until the live channel exists: each channel drains its queue, the
// heartbeat and the line sender send nothing (queued lines stay queued),
// and the stop raises capture_stop, takes the call out of the slot, keeps
// it on the stopping list while it finishes the call's audio.
class StandInCallTasks : public CallTasks {
 public:
  StandInCallTasks(CallSlot& slot, StoppingCalls& stopping,
                   std::optional<std::filesystem::path> recordings)
      : slot_(slot), stopping_(stopping), recordings_(std::move(recordings)) {}
  void run_transcription_channel(CallApp, std::shared_ptr<CallSession>, SpeakerSide,
                                 AudioQueueReceiver audio) override;
  void run_heartbeat(std::shared_ptr<CallSession>) override {}
  void run_line_sender(std::shared_ptr<CallSession> session) override;
  void stop_call_session(CallApp app, std::string reason) override;

 private:
  CallSlot& slot_;
  StoppingCalls& stopping_;
  std::optional<std::filesystem::path> recordings_;
};

}  // namespace tv::call
