// Wires the call-recording commands into the page-command dispatcher.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "call/recording_files.h"
#include "call/recording_join.h"

#include "bridge/subsystem.h"
#include "runtime/clock.h"

namespace tv::call {

class RecordingCommands;

// Deletes a recording's copy in the account (queued and retried by the
// cloud recordings); its outcome never changes the command's answer.
using CloudCopyDeleter = std::function<void(const std::string& id)>;
// Told of a recording deleted on this computer only, whose copy in the
// account (also one an upload is making right now) is to stay.
using LocalOnlyDelete = std::function<void(const std::string& id)>;

// list_recordings, reveal_recording, read_saved_transcript,
// reveal_recordings_folder and delete_recording. delete_recording removes
// the folder on this computer and, unless `localOnly`, hands the id to
// `delete_cloud_copy` when one is given.
void register_recording_commands(bridge::CommandSink& sink,
                                 std::shared_ptr<const RecordingCommands> recordings,
                                 CloudCopyDeleter delete_cloud_copy = {},
                                 LogLine log = default_log(), LocalOnlyDelete local_only = {});

class RecordingRecovery;

// The call recordings as the program runs them: their page commands, and
// the recovery of recordings a crash cut off, started at launch.
class RecordingsSubsystem final : public bridge::Subsystem {
 public:
  // `delete_cloud_copy` deletes the account's copy of a recording the user
  // deletes (required).
  RecordingsSubsystem(std::optional<std::filesystem::path> recordings, const Clock& clock,
                      std::shared_ptr<const RecordingCommands> commands, LiveRecordingQuery live,
                      CloudCopyDeleter delete_cloud_copy, LocalOnlyDelete local_only);
  ~RecordingsSubsystem() override;
  std::string_view name() const override { return "recordings"; }
  void register_commands(bridge::CommandSink& sink) override;
  // Joins the recordings left unfinished, in the background.
  void start() override;
  void stop() override;

 private:
  std::optional<std::filesystem::path> recordings_;
  const Clock& clock_;
  std::shared_ptr<const RecordingCommands> commands_;
  LiveRecordingQuery live_;
  CloudCopyDeleter delete_cloud_copy_;
  LocalOnlyDelete local_only_;
  std::unique_ptr<RecordingRecovery> recovery_;
};

}  // namespace tv::call
