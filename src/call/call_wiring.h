// The call subsystem as the program builds it: the call engine over the
// program's settings, folders, desktop and windows; the running call as the
// other subsystems ask it; the recordings' commands with their subsystem.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bridge/subsystem.h"
#include "call/call_seams.h"
#include "call/call_session.h"
#include "call/call_start.h"
#include "config/app_folders.h"
#include "port/ports.h"
#include "runtime/user_activity.h"
#include "runtime/wake_signal.h"

namespace tv {
class Clock;
class SettingsService;
class TaskPool;
namespace port {
class PageEvents;
}
}  // namespace tv

namespace tv::call {

class RecordingCommands;

// The running call as the windows, the assistant, the cloud-audio loop and
// the update checks ask it. It holds the engine weakly: the engine holds the
// windows as its shell, and the windows ask this.
class CurrentCall final : public UserActivity {
 public:
  explicit CurrentCall(std::weak_ptr<CallEngine> engine) : engine_(std::move(engine)) {}
  // The running call, or null (also once the engine is gone).
  std::shared_ptr<CallSession> session() const;
  bool running() const { return session() != nullptr; }
  // The running call's mode, or none.
  std::optional<std::string> mode() const;
  bool busy() const override { return running(); }

 private:
  std::weak_ptr<CallEngine> engine_;
};

// What the account's copies of recordings do when the user deletes a
// recording, or deletes only the one on this computer.
class RecordingCloudCopies {
 public:
  virtual ~RecordingCloudCopies() = default;
  virtual void delete_cloud_copy(const std::string& id) = 0;
  virtual void kept_in_account(const std::string& id) = 0;
};

struct CallDeps {
  TaskPool* pool = nullptr;
  std::shared_ptr<SettingsService> settings;
  std::optional<AppFolders> folders;
  std::shared_ptr<port::Ports> ports;
  std::shared_ptr<port::PageEvents> events;
  // The windows the call switches into call mode.
  std::shared_ptr<CallShell> shell;
  std::shared_ptr<VoiceServices> voices;
  std::shared_ptr<CallAssistant> assistant;
  // Raised when a call ends: its recording may go to the account.
  std::shared_ptr<WakeSignal> cloud_audio_wake;
};

// What the call subsystem hands the others.
struct CallParts {
  std::shared_ptr<CallEngine> engine;
  std::shared_ptr<const CurrentCall> current;
  std::optional<std::filesystem::path> recordings_folder;
  std::shared_ptr<const RecordingCommands> recordings;
};

// Throws MissingPart naming a member of `deps` left empty.
CallParts make_call_parts(CallDeps deps);

// The running call's slot and query commands.
std::unique_ptr<bridge::Subsystem> make_call_subsystem(const CallParts& parts,
                                                       std::shared_ptr<port::Ports> ports);
// The recordings' commands and the recovery of unfinished ones; the
// account's copies follow the user's deletes through `cloud` (required).
std::unique_ptr<bridge::Subsystem> make_recordings_subsystem(
    const CallParts& parts, const Clock& clock, std::shared_ptr<RecordingCloudCopies> cloud);

}  // namespace tv::call
