// Wires the call-recording commands into the page-command dispatcher.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "call/recording_files.h"

namespace tv::app {
class CommandRegistry;
}

namespace tv::call {

class RecordingCommands;

// Deletes a recording's copy in the account (queued and retried by the
// cloud recordings); its outcome never changes the command's answer.
using CloudCopyDeleter = std::function<void(const std::string& id)>;

// list_recordings, reveal_recording, read_saved_transcript,
// reveal_recordings_folder and delete_recording. delete_recording removes
// the folder on this computer and, unless `localOnly`, hands the id to
// `delete_cloud_copy` when one is given.
void register_recording_commands(app::CommandRegistry& registry,
                                 std::shared_ptr<const RecordingCommands> recordings,
                                 CloudCopyDeleter delete_cloud_copy = {},
                                 LogLine log = default_log());

}  // namespace tv::call
