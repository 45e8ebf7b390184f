#include "call/recording_command_wiring.h"

#include <nlohmann/json.hpp>

#include "bridge/command_dispatch.h"
#include "call/recording_commands.h"
#include "call/recording_join.h"

namespace tv::call {

namespace {

struct ListRecordingsArgs {
  TV_COMMAND_ARGS(ListRecordingsArgs, "unknown[]");
};
struct RevealRecordingArgs {
  std::string id;
  TV_COMMAND_ARGS(RevealRecordingArgs, "null", TV_ARG(id, "id"));
};
struct ReadSavedTranscriptArgs {
  std::string id;
  TV_COMMAND_ARGS(ReadSavedTranscriptArgs, "string | null", TV_ARG(id, "id"));
};
struct RevealRecordingsFolderArgs {
  TV_COMMAND_ARGS(RevealRecordingsFolderArgs, "null");
};
struct DeleteRecordingArgs {
  std::string id;
  std::optional<bool> local_only;
  TV_COMMAND_ARGS(DeleteRecordingArgs, "null", TV_ARG(id, "id"), TV_ARG(local_only, "localOnly"));
};

}  // namespace

void register_recording_commands(bridge::CommandSink& sink,
                                 std::shared_ptr<const RecordingCommands> recordings,
                                 CloudCopyDeleter delete_cloud_copy, LogLine log) {
  using bridge::CallContext;
  using bridge::Runs;
  using Answer = Result<json::Json>;
  sink.add<ListRecordingsArgs>("list_recordings", Runs::Main,
                               [recordings](const ListRecordingsArgs&, CallContext&) -> Answer {
                                 return json::Json(recordings->list());
                               });
  sink.add<RevealRecordingArgs>(
      "reveal_recording", Runs::Main,
      [recordings](const RevealRecordingArgs& a, CallContext&) -> Answer {
        return bridge::null_or_error(recordings->reveal(a.id));
      });
  sink.add<ReadSavedTranscriptArgs>(
      "read_saved_transcript", Runs::Main,
      [recordings](const ReadSavedTranscriptArgs& a, CallContext&) -> Answer {
        auto text = recordings->read_transcript(a.id);
        if (!text) return std::move(text).take_error();
        if (!*text) return json::Json(nullptr);
        return json::Json(std::move(**text));
      });
  sink.add<RevealRecordingsFolderArgs>(
      "reveal_recordings_folder", Runs::Main,
      [recordings](const RevealRecordingsFolderArgs&, CallContext&) -> Answer {
        return bridge::null_or_error(recordings->reveal_folder());
      });
  sink.add<DeleteRecordingArgs>(
      "delete_recording", Runs::Task,
      [recordings, delete_cloud_copy, log](const DeleteRecordingArgs& a, CallContext&) -> Answer {
        const bool local_only = a.local_only.value_or(false);
        if (auto st = recordings->delete_recording(a.id); !st) return std::move(st).take_error();
        log(std::string("[recording] deleted by the user") +
            (local_only ? " (this computer only)" : ""));
        if (!local_only && delete_cloud_copy) delete_cloud_copy(a.id);
        return json::Json(nullptr);
      });
}

RecordingsSubsystem::RecordingsSubsystem(std::optional<std::filesystem::path> recordings,
                                         const Clock& clock,
                                         std::shared_ptr<const RecordingCommands> commands,
                                         LiveRecordingQuery live)
    : recordings_(std::move(recordings)),
      clock_(clock),
      commands_(std::move(commands)),
      live_(std::move(live)) {}

RecordingsSubsystem::~RecordingsSubsystem() { stop(); }

void RecordingsSubsystem::register_commands(bridge::CommandSink& sink) {
  register_recording_commands(sink, commands_);
}

void RecordingsSubsystem::start() {
  // The running call's recording is skipped.
  recovery_ = std::make_unique<RecordingRecovery>(recordings_, clock_, live_);
  recovery_->start();
}

void RecordingsSubsystem::stop() {
  if (recovery_) recovery_->stop();
  recovery_.reset();
}

}  // namespace tv::call
