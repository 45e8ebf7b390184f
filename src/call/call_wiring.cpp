/*
 * Checks the program's parts, builds the call engine from them and wraps it for the other
 * subsystems. The engine comes first, since the view of the running call and both subsystems are
 * made from it. That view holds the engine weakly, while the recordings subsystem's closure holds
 * it strongly.
 */
#include "call/call_wiring.h"

#include "call/call_command_wiring.h"
#include "call/recording_command_wiring.h"
#include "call/recording_commands.h"
#include "call/recording_files.h"
#include "runtime/required.h"
#include "runtime/task_pool.h"

namespace tv::call {

// The locked pointer keeps the engine alive while its slot is read.
std::shared_ptr<CallSession> CurrentCall::session() const {
  auto engine = engine_.lock();
  return engine ? engine->current_call_session() : nullptr;
}

// Fetches the session once and holds it, so a call that ends meanwhile can't turn the pointer null
// between the test and the read.
std::optional<std::string> CurrentCall::mode() const {
  auto call = session();
  if (!call) return std::nullopt;
  return call->mode;
}

CallParts make_call_parts(CallDeps deps) {
  TaskPool* pool = required(deps.pool, "the task pool");
  if (!deps.folders) throw MissingPart("the per-user folders");
  auto wake = required(std::move(deps.cloud_audio_wake), "the cloud-audio wake");
  // Kept as a copy because both the engine and the file explorer below need it.
  auto ports = required(deps.ports, "the desktop ports");
  CallParts parts;
  parts.engine = make_program_call_engine(
      *pool, required(std::move(deps.settings), "the settings service"), *deps.folders, ports,
      required(std::move(deps.shell), "the program's windows"),
      required(std::move(deps.events), "the page events"),
      required(std::move(deps.voices), "the voice service"),
      required(std::move(deps.assistant), "the call assistant"), [wake] { wake->notify(); });
  parts.current = std::make_shared<const CurrentCall>(parts.engine);
  parts.recordings_folder = recordings_dir(*deps.folders);
  parts.recordings = std::make_shared<const RecordingCommands>(parts.recordings_folder,
                                                               desktop_file_explorer(ports));
  return parts;
}

std::unique_ptr<bridge::Subsystem> make_call_subsystem(const CallParts& parts,
                                                       std::shared_ptr<port::Ports> ports) {
  return std::make_unique<CallSubsystem>(parts.engine, std::move(ports));
}

std::unique_ptr<bridge::Subsystem> make_recordings_subsystem(
    const CallParts& parts, const Clock& clock, std::shared_ptr<RecordingCloudCopies> cloud) {
  // Checked now because the closures below use it unchecked, long after this returns.
  required(cloud, "the account's copies of recordings");
  return std::make_unique<RecordingsSubsystem>(
      parts.recordings_folder, clock, parts.recordings,
      [engine = parts.engine] { return engine->slot().live_recording(); },
      [cloud](const std::string& id) { cloud->delete_cloud_copy(id); },
      [cloud](const std::string& id) { cloud->kept_in_account(id); });
}

}  // namespace tv::call
