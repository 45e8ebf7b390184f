// What the call engine needs of the subsystems around it, as interfaces with
// do-nothing stand-ins: the speaker voices (the call's voice context and
// its ring), the call assistant (the people task), the application shell
// (answer keys, ghost lock, bar and dashboard), and the call's tasks that
// talk to the transcription service and the service (channels, heartbeat,
// line sender, stop).
//
// Threads: the voice context and ring are used from the capture thread and
// the line delivery at once and must be safe for that; the shell's members
// are called from the task runtime and hand window work to the main
// thread themselves; the tasks' bodies run on the task runtime.
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "call/call_app.h"
#include "call/call_audio_feed.h"
#include "call/stt_tokens.h"

namespace tv::call {

class CallSession;

// A label the voice book decides later; the line delivery waits for it.
struct PendingSpeakerLabel {
  std::shared_future<std::optional<std::string>> label;
};
using SpeakerLabelAnswer = std::variant<std::optional<std::string>, PendingSpeakerLabel>;

// The changes the voice book reports, in the order it makes them.
struct NewPersonChange {
  std::uint32_t person = 0;
  std::string label;  // the transcription service's speaker label
  std::uint32_t part = 0;
  bool operator==(const NewPersonChange&) const = default;
};
struct AssignedChange {
  std::uint32_t person = 0;
  float score = 0;
  std::string label;
  std::uint32_t part = 0;
  bool operator==(const AssignedChange&) const = default;
};
struct MergedChange {
  std::uint32_t from = 0;  // folded into `into`
  std::uint32_t into = 0;
  bool operator==(const MergedChange&) const = default;
};
using PeopleEvent = std::variant<NewPersonChange, AssignedChange, MergedChange>;

// The receiving end of a call's people changes, owned by its people task.
class PeopleUpdates {
 public:
  virtual ~PeopleUpdates() = default;
  // Blocks for the next change; nothing once the voice worker has ended
  // and every change it sent was received.
  virtual std::optional<PeopleEvent> receive() = 0;
};

// The call's voice context (meeting and sales calls with voice memory on).
class CallVoice {
 public:
  virtual ~CallVoice() = default;
  // Voices are still told apart, or the book has already named a speaker.
  virtual bool labels_speakers() const = 0;
  virtual SpeakerLabelAnswer speaker_label_for(const UtteranceSpeaker& speaker,
                                               std::uint64_t start_ms, std::uint64_t end_ms) = 0;
  // The system-audio thread's samples at `ms` since the call start; never
  // waits (a busy ring drops the write).
  virtual void write_voice_ring(std::uint64_t ms, std::span<const float> samples) = 0;
  // Every person of the book (number, first_ms), in the book's order.
  virtual std::vector<std::pair<std::uint32_t, std::uint64_t>> snapshot_people() = 0;
  // Ends the voice worker after its final save; blocks (a task of its own).
  virtual void stop() = 0;
};

// What the voices need to know of a starting call.
struct CallVoiceRequest {
  std::string mode;
  bool voice_memory = false;
  bool rejoin = false;
  std::string session_id;
  std::optional<std::filesystem::path> recordings;        // where earlier parts lie
  std::optional<std::filesystem::path> recording_folder;  // this part's folder
  std::uint32_t highest_speaker = 0;                      // the largest "Speaker {}" number shown
  std::uint32_t highest_part = 0;                         // the highest part those names show
};
struct StartedVoice {
  std::shared_ptr<CallVoice> voice;
  std::shared_ptr<PeopleUpdates> people;  // for the people task
  // The larger of the book's highest key part and the request's.
  std::uint32_t highest_part = 0;
};

class VoiceServices {
 public:
  virtual ~VoiceServices() = default;
  // Nothing when the call gets no voices (its mode, no voice memory, or no
  // speaker model: "[voice] off: model not found").
  virtual std::optional<StartedVoice> start_call_voice(const CallApp& app,
                                                       const CallVoiceRequest& request) = 0;
};

// For calls without speaker voices: no saved book, and voice is off
// ("[voice] off: model not found").
class NoVoiceServices : public VoiceServices {
 public:
  std::optional<StartedVoice> start_call_voice(const CallApp& app,
                                               const CallVoiceRequest&) override {
    app.write_log("[voice] off: model not found");
    return std::nullopt;
  }
};

class CallAssistant {
 public:
  virtual ~CallAssistant() = default;
  // The people task's body; the weak reference never keeps the call alive.
  virtual void publish_people(CallApp app, std::weak_ptr<CallSession> session,
                              std::shared_ptr<PeopleUpdates> people) = 0;
};
class NoCallAssistant : public CallAssistant {
 public:
  void publish_people(CallApp, std::weak_ptr<CallSession>,
                      std::shared_ptr<PeopleUpdates>) override {}
};

class CallShell {
 public:
  virtual ~CallShell() = default;
  virtual void set_answer_keys(bool on) = 0;
  virtual void lock_ghost_mode_for_call() = 0;
  // Hides the window labelled "dashboard" when it exists; failures ignored.
  virtual void hide_dashboard() = 0;
  virtual void undock_island() = 0;
  virtual void refresh_float_visibility() = 0;
  virtual void show_island() = 0;
  // Gives back the ghost mode the call locked; nothing when none was locked.
  virtual void unlock_ghost_mode_after_call() {}
};
class NoCallShell : public CallShell {
 public:
  void set_answer_keys(bool) override {}
  void lock_ghost_mode_for_call() override {}
  void hide_dashboard() override {}
  void undock_island() override {}
  void refresh_float_visibility() override {}
  void show_island() override {}
};

// How a call ends for this computer: it ends (the service is told), it has
// already ended in another client, or this computer leaves it running.
enum class CallEndKind { End, EndedElsewhere, Leave };
std::string_view call_end_kind_name(CallEndKind kind);  // "End", "EndedElsewhere", "Leave"

struct CallStopRequest {
  std::optional<std::string> reason;     // for the log only
  std::optional<std::string> record_id;  // the saved record's id, when the page knows it
  CallEndKind kind = CallEndKind::End;
};

// The bodies of the call's tasks on the task runtime.
class CallTasks {
 public:
  virtual ~CallTasks() = default;
  // Runs until the side's queue is closed and drained.
  virtual void run_transcription_channel(CallApp app, std::shared_ptr<CallSession> session,
                                         SpeakerSide side, AudioQueueReceiver audio) = 0;
  virtual void run_heartbeat(std::shared_ptr<CallSession> session) = 0;
  // Started when a line is queued while no sender runs; clears
  // line_sender_running when it has nothing left to send.
  virtual void run_line_sender(std::shared_ptr<CallSession> session) = 0;
  // The stop of the running call; nothing when no call runs.
  virtual void stop_call_session(CallApp app, CallStopRequest request) = 0;
};

}  // namespace tv::call
