/*
 * Connects the page's recording commands to RecordingCommands and manages the recovery of
 * unfinished recordings. register_recording_commands gives the sink one handler per command name;
 * a handler receives its parsed arguments and returns the value or error of the matching
 * RecordingCommands call. Only delete_recording does more, as it also drives the log and the two
 * delete callbacks. RecordingsSubsystem keeps these dependencies and passes them on at
 * registration, while start and stop create and end the recovery.
 */
#include "call/recording_command_wiring.h"

#include <nlohmann/json.hpp>

#include "bridge/command_dispatch.h"
#include "call/recording_commands.h"
#include "call/recording_join.h"
#include "runtime/required.h"

namespace tv::call {

namespace {

struct ListRecordingsArgs {
  TV_COMMAND_ARGS(ListRecordingsArgs);
};
struct RevealRecordingArgs {
  std::string id;
  TV_COMMAND_ARGS(RevealRecordingArgs, TV_ARG(id, "id"));
};
struct ReadSavedTranscriptArgs {
  std::string id;
  TV_COMMAND_ARGS(ReadSavedTranscriptArgs, TV_ARG(id, "id"));
};
struct RevealRecordingsFolderArgs {
  TV_COMMAND_ARGS(RevealRecordingsFolderArgs);
};
struct DeleteRecordingArgs {
  std::string id;
  // Unset is treated as false by the handler, so the account's copy goes too.
  std::optional<bool> local_only;
  TV_COMMAND_ARGS(DeleteRecordingArgs, TV_ARG(id, "id"), TV_ARG(local_only, "localOnly"));
};

}  // namespace

void register_recording_commands(bridge::CommandSink& sink,
                                 std::shared_ptr<const RecordingCommands> recordings,
                                 CloudCopyDeleter delete_cloud_copy, LogLine log,
                                 LocalOnlyDelete local_only_delete) {
  using bridge::CallContext;
  using bridge::Runs;
  // Each handler captures its own shared_ptr, so the RecordingCommands object lives at least as
  // long as any registered handler.
  sink.add<ListRecordingsArgs>(
      "list_recordings", Runs::Main,
      [recordings](const ListRecordingsArgs&,
                   CallContext&) -> Result<bridge::WrittenAs<std::vector<bridge::JsonValue>>> {
        return bridge::WrittenAs<std::vector<bridge::JsonValue>>{recordings->list()};
      });
  sink.add<RevealRecordingArgs>("reveal_recording", Runs::Main,
                                [recordings](const RevealRecordingArgs& a, CallContext&) -> Status {
                                  return recordings->reveal(a.id);
                                });
  // The deduced return type holds an optional text: a recording without a transcript answers null,
  // not an error.
  sink.add<ReadSavedTranscriptArgs>("read_saved_transcript", Runs::Main,
                                    [recordings](const ReadSavedTranscriptArgs& a, CallContext&) {
                                      return recordings->read_transcript(a.id);
                                    });
  sink.add<RevealRecordingsFolderArgs>(
      "reveal_recordings_folder", Runs::Main,
      [recordings](const RevealRecordingsFolderArgs&, CallContext&) -> Status {
        return recordings->reveal_folder();
      });
  sink.add<DeleteRecordingArgs>("delete_recording", Runs::Task,
                                [recordings, delete_cloud_copy, log, local_only_delete](
                                    const DeleteRecordingArgs& a, CallContext&) -> Status {
                                  const bool local_only = a.local_only.value_or(false);
                                  // Told first: an upload that ends right after the removal keeps
                                  // the copy it made.
                                  if (local_only && local_only_delete) local_only_delete(a.id);
                                  // A refused id or a failed removal returns here, so nothing is
                                  // logged and the account's copy is not touched.
                                  TV_TRY(recordings->delete_recording(a.id));
                                  log(std::string("[recording] deleted by the user") +
                                      (local_only ? " (this computer only)" : ""));
                                  // A folder that is already gone counts as removed, so the
                                  // account's copy of a recording missing here can still be
                                  // deleted.
                                  if (!local_only && delete_cloud_copy) delete_cloud_copy(a.id);
                                  return {};
                                });
}

// The clock is kept by reference and must outlive this object. Both delete callbacks pass through
// required(), whereas register_recording_commands accepts empty ones.
RecordingsSubsystem::RecordingsSubsystem(std::optional<std::filesystem::path> recordings,
                                         const Clock& clock,
                                         std::shared_ptr<const RecordingCommands> commands,
                                         LiveRecordingQuery live,
                                         CloudCopyDeleter delete_cloud_copy,
                                         LocalOnlyDelete local_only)
    : recordings_(std::move(recordings)),
      clock_(clock),
      commands_(std::move(commands)),
      live_(std::move(live)),
      delete_cloud_copy_(required(std::move(delete_cloud_copy), "the cloud copy deleter")),
      local_only_(required(std::move(local_only), "the local-only delete hook")) {}

RecordingsSubsystem::~RecordingsSubsystem() { stop(); }

void RecordingsSubsystem::register_commands(bridge::CommandSink& sink) {
  register_recording_commands(sink, commands_, delete_cloud_copy_, default_log(), local_only_);
}

// The members are passed without being moved from, so start can run again after stop.
void RecordingsSubsystem::start() {
  // The running call's recording is skipped.
  recovery_ = std::make_unique<RecordingRecovery>(recordings_, clock_, live_);
  recovery_->start();
}

// Does nothing before start or when repeated, which lets the destructor call it after an explicit
// stop.
void RecordingsSubsystem::stop() {
  if (recovery_) recovery_->stop();
  recovery_.reset();
}

}  // namespace tv::call
