// The operations through which the rest of the system uses the transcript
// history: make and add entries, list, search, delete, clear, and the words
// of the last minutes of dictation as context for the next transcription.
//
// Each change holds the file's history lock from the load to the save and
// tells the sync side (wake, queued delete or clear) only after releasing it. Any thread may call
// these; all of them block on the disk (a save flushes the file).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_folders.h"
#include "config/stored_records.h"
#include "history/history_file.h"
#include "history/history_sync_state.h"
#include "runtime/clock.h"
#include "runtime/result.h"

namespace tv {

// The history of one folder (its history.json).
class HistoryStore {
 public:
  // Changes are owed to the account through `sync`; by default the state
  // file beside this history, raising `sync_wake`, with the settings of
  // `load_settings` (empty: the default record). The list last read is kept
  // in `snapshots` (shared by the stores of one history service; by default
  // this store's own) while the file is unchanged.
  HistoryStore(std::filesystem::path folder, WakeSignal& sync_wake,
               const Clock& clock = real_clock(), std::function<Settings()> load_settings = {},
               std::shared_ptr<HistorySnapshots> snapshots = nullptr);
  HistoryStore(std::filesystem::path folder, const Clock& clock, HistorySyncState sync,
               std::shared_ptr<HistorySnapshots> snapshots = nullptr);

  const std::filesystem::path& path() const { return path_; }

  // A new entry stamped now, with id "{timestamp}_{12 random hex digits}".
  // A duration that is not finite is taken as 0. Does not touch the file.
  HistoryEntry new_entry(std::string text, double duration_secs, std::string language,
                         bool recovered, std::optional<std::string> source = std::nullopt,
                         std::optional<std::string> file_name = std::nullopt) const;

  // Appends, keeps the newest 1000 and saves; then wakes the sync loop.
  // Errors: "can't read history ({})", "failed to save history: {}".
  Status append(HistoryEntry entry);

  // Adds a dictation, carrying its recording's id when one is given; a
  // failure is logged and returned, so that the caller keeps the recording
  // until its text is in the file.
  Status record_transcription(std::string text, std::optional<std::string> raw_text,
                              double duration_secs, std::string language, bool recovered,
                              std::optional<std::string> recording_id = std::nullopt);

  // Whether an entry of the list carries this recording id.
  bool holds_recording(std::string_view recording_id) const;

  // Adds a transcribed file; gives the new entry's id or the append's error.
  Result<std::string> record_file_transcription(std::string text, double duration_secs,
                                                std::string language, std::string file_name);

  // The whole list, oldest first; empty on any failure.
  std::vector<HistoryEntry> read() const;

  // Entries whose lower-cased text holds the lower-cased query, in order.
  std::vector<HistoryEntry> search(std::string_view query) const;

  // Removes the first entry with exactly this id. Errors: "Entry not found",
  // or the load's or save's text unchanged.
  Status delete_entry(std::string_view id);

  // Saves an empty list. Errors: the load's or save's text unchanged.
  Status clear();

  // The end of the dictation text of the last 180 seconds, at most 600
  // characters, cut at a word; nothing when there are no such words.
  std::optional<std::string> recent_dictation_context() const;

 private:
  // The list the file holds now: the kept list while the file is unchanged
  // (`kept` true), else the file read anew; null when it cannot be read.
  std::shared_ptr<const std::vector<HistoryEntry>> list_now(bool& kept) const;

  std::filesystem::path path_;
  const Clock* clock_;
  HistorySyncState sync_;
  std::shared_ptr<HistorySnapshots> snapshots_;
};

// Keeps the entries whose text, lower-cased (full Unicode), holds the
// lower-cased query as consecutive characters. An empty query keeps all.
std::vector<HistoryEntry> filter_history(const std::vector<HistoryEntry>& entries,
                                         std::string_view query);

// The recent-words rule over a list, for the given Unix second.
std::optional<std::string> recent_words(const std::vector<HistoryEntry>& entries,
                                        std::uint64_t now_secs);

// The folder of the program's history: the configuration folder (the app
// folder under "." when there is none).
std::filesystem::path history_folder(const AppFolders& folders);

}  // namespace tv
