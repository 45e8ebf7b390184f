// The program's transcript history: the folder it lives in, and the sync
// loop's wake-up signal and back-off, which every store over that folder
// shares. The program builds one and hands it to the subsystems that add to
// the history or read it; tests build their own over a temporary folder.
//
// Threads: any; the stores it makes block on the disk.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "history/history_store.h"
#include "net/service_requests.h"
#include "runtime/clock.h"
#include "runtime/result.h"
#include "runtime/wake_signal.h"

namespace tv {

class HistoryService {
 public:
  // `folder` holds the history files (history_folder of the program's
  // folders). `load_settings` reads the program's settings (the sync switch
  // and the service address); empty: the default record.
  explicit HistoryService(std::filesystem::path folder, const Clock& clock = real_clock(),
                          std::function<Settings()> load_settings = {});
  HistoryService(const HistoryService&) = delete;
  HistoryService& operator=(const HistoryService&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  const Clock& clock() const { return *clock_; }
  const std::function<Settings()>& load_settings() const { return load_settings_; }

  // The history as it is now; its changes wake this service's sync loop.
  // Every store of this service shares one snapshot of the file.
  HistoryStore store() const;
  // The list last read from this history's file, while it is unchanged.
  HistorySnapshots& snapshots() const { return *snapshots_; }

  // Raised by a newly saved entry, a queued delete or clear, sync_history_now
  // and the settings save that turns history sync on; only the sync loop
  // waits on it. At most one wake-up stays pending.
  WakeSignal& sync_wake() const { return wake_; }
  BackoffSlot& sync_backoff() const { return backoff_; }

  // What dictation uses: adds a dictation (a failure is logged and
  // returned), whether a recording's text is in, and the
  // words of the last minutes as context for the next one.
  Status record_transcription(std::string text, std::optional<std::string> raw_text,
                              double duration_secs, std::string language, bool recovered,
                              std::optional<std::string> recording_id = std::nullopt) const;
  bool holds_recording(std::string_view recording_id) const;
  std::optional<std::string> recent_dictation_context() const;

 private:
  std::filesystem::path folder_;
  const Clock* clock_;
  std::function<Settings()> load_settings_;
  mutable WakeSignal wake_;
  mutable BackoffSlot backoff_;
  std::shared_ptr<HistorySnapshots> snapshots_ = std::make_shared<HistorySnapshots>();
};

}  // namespace tv
