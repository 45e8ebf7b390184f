// What the pages and other subsystems ask of the call recordings kept on
// this computer: the list, showing one recording or the folder in the file
// manager, the saved transcript, the checks before a saved call is
// transcribed, and deleting a recording folder.
//
// Ids name folders, so every id is checked with the id rule and refused
// when it fails it; names read back from meta.json are followed only when
// they are one plain file name. Calls block on the disk; any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/stored_records.h"
#include "port/ports.h"
#include "runtime/result.h"

namespace tv::call {

// The desktop's file manager, as these commands use it.
class FileExplorer {
 public:
  virtual ~FileExplorer() = default;
  // Shows the file (or folder) selected; does not wait for the file manager.
  virtual Status reveal(const std::filesystem::path& target) = 0;
  // Opens the folder.
  virtual Status open_folder(const std::filesystem::path& folder) = 0;
};
// The platform's file manager, started through `ports`.
std::shared_ptr<FileExplorer> desktop_file_explorer(std::shared_ptr<port::Ports> ports);

// A transcript larger than this is not read back.
inline constexpr std::size_t kMaxTranscriptBytes = 16 * 1024 * 1024;

inline constexpr std::string_view kNoRecordingsFolder = "No recordings folder";
inline constexpr std::string_view kCallNotHere = "That call isn't on this computer.";

class RecordingCommands {
 public:
  RecordingCommands(std::optional<std::filesystem::path> recordings,
                    std::shared_ptr<FileExplorer> explorer)
      : recordings_(std::move(recordings)), explorer_(std::move(explorer)) {}

  // Every folder with a readable meta.json, newest start first (stable).
  std::vector<std::pair<RecordingMeta, std::filesystem::path>> scan() const;
  // list_recordings: the listing objects (the meta keys, then `path`).
  nlohmann::ordered_json list() const;
  // reveal_recording: the audio file selected, or the folder.
  Status reveal(const std::string& id) const;
  // read_saved_transcript: the text, nothing, or "Couldn't read the transcript: {}".
  Result<std::optional<std::string>> read_transcript(const std::string& id) const;
  // reveal_recordings_folder: creates the folder when missing and opens it.
  Status reveal_folder() const;
  // The audio file of a saved call that may be transcribed, with its record.
  Result<std::pair<std::filesystem::path, RecordingMeta>> check_saved_audio(
      const std::string& id) const;
  // Stores a saved call's transcript as transcript.txt and names it in meta.json.
  Status save_transcript(const std::string& id, const std::string& text) const;
  // Sets the state of the cloud copy in meta.json, when the recording exists.
  void update_cloud_state(const std::string& id, const std::string& cloud) const;
  // Removes the recording's folder with its contents. An id that breaks the
  // id rule is refused before anything is touched; a recording that is not
  // there (or no recordings folder) succeeds without doing anything.
  Status delete_recording(const std::string& id) const;

  const std::optional<std::filesystem::path>& recordings() const { return recordings_; }

 private:
  std::optional<std::filesystem::path> recordings_;
  std::shared_ptr<FileExplorer> explorer_;
};

}  // namespace tv::call
