// The folder "pending" where every key-driven recording is kept until the
// service has returned its text, its file names, the move of recordings
// that can never be sent into "failed", and the set of files some task is
// sending right now (so two tasks never send one file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_folders.h"
#include "runtime/result.h"

namespace tv::dictation {

// "{config folder}/pending" (the app folder under "." when the roaming
// folder is unknown).
std::filesystem::path pending_dir(const AppFolders& folders);

// Writes the bytes as "{start_ms}_{language}.ogg" (a taken name gets
// "{start_ms}-{n}_{language}.ogg"), through "….ogg.tmp", flushed and renamed.
Result<std::filesystem::path> save_pending_recording(const std::filesystem::path& folder,
                                                     std::string_view ogg,
                                                     std::string_view language,
                                                     std::uint64_t start_ms);

// A recording that could not be written to the pending folder (a full or
// unwritable disk): its audio, for the delivery queue to hold in memory,
// save once the folder takes writes again, and meanwhile send from memory.
struct UnsavedRecording {
  std::string ogg;
  std::string language;
  std::uint64_t start_ms = 0;
  double duration_secs = 0;
  std::uint64_t rec_number = 0;
  std::string recording_id;
  // Its journal, whole or cut short, if one is on disk: removed once the
  // recording is saved or delivered.
  std::optional<std::filesystem::path> journal_path;
  // False once the service refused it for good: it is then only saved, into
  // "failed", and never sent again.
  bool send = true;
};

// The id of a recording, carried by its journal ("{id}.tvrj"), its pending
// file ("{id}_{language}.ogg") and its history entry: the file name without
// extension up to the first "_" ("1797554222453", "1797554222453-1").
std::string recording_id_of(const std::filesystem::path& path);
// The start time in ms a journal's name gives ("1797554222453.tvrj"),
// nothing for another name.
std::optional<std::uint64_t> journal_name_ms(const std::filesystem::path& journal);
// The queued recording of that id in the folder, if there is one.
std::optional<std::filesystem::path> pending_file_of(const std::filesystem::path& folder,
                                                     const std::string& recording_id);

// What a transcribed recording leaves in the history.
struct DictationText {
  std::string text;
  std::optional<std::string> raw_text;
  double duration_secs = 0;
  std::string language;
  bool recovered = false;
  std::string recording_id;  // empty: none known
};

// A text the history could not store yet, with its recording: the files
// (its pending file or journal) are removed once the text is written; audio
// that is in no file is saved into the pending folder at quit if the text
// still could not be written, so that the next launch sends it again.
struct KeptText {
  DictationText entry;
  std::uint64_t rec_number = 0;
  std::vector<std::filesystem::path> files;
  std::string ogg;  // only for a recording in no file
  std::uint64_t start_ms = 0;
};

// Moves the file into "{folder}/failed" under its own name; the new path.
Result<std::filesystem::path> move_to_failed(const std::filesystem::path& folder,
                                             const std::filesystem::path& path);

class InFlightSet;

// Ownership of one entry of the in-flight set; the entry leaves the set
// when the claim is released or destroyed.
class InFlightClaim {
 public:
  InFlightClaim(std::shared_ptr<InFlightSet> set, std::filesystem::path path)
      : set_(std::move(set)), path_(std::move(path)) {}
  ~InFlightClaim() { release(); }
  InFlightClaim(const InFlightClaim&) = delete;
  InFlightClaim& operator=(const InFlightClaim&) = delete;
  void release();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::shared_ptr<InFlightSet> set_;
  std::filesystem::path path_;
};

class InFlightSet : public std::enable_shared_from_this<InFlightSet> {
 public:
  // Nothing when the path is already claimed.
  std::unique_ptr<InFlightClaim> claim(const std::filesystem::path& path);
  void release(const std::filesystem::path& path);
  bool contains(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mu_;
  std::set<std::filesystem::path> paths_;
};

}  // namespace tv::dictation
