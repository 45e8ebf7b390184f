// The history sync: one background loop that keeps history.json in step
// with the account's copy through the service's dictations API. A pass
// sends the queued clear and deletes, uploads the entries the account does
// not hold yet, downloads what changed on the account since the stored
// position and merges it, then says what it did in the log and, when the
// local list changed, with "history-changed" to the pages.
//
// The loop runs its first pass 10 s after start(), then 120 s after the end
// of each pass, or 2 s after the wake signal is raised, whichever comes
// first. It runs on its own thread, "history-sync"; stop() ends every wait
// and cancels a request in flight. A pass never fails towards a caller:
// every outcome is a log line, the half-hour back-off, or silence.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "config/settings.h"
#include "history/history_file.h"
#include "net/service_requests.h"
#include "runtime/clock.h"
#include "runtime/secret_text.h"
#include "runtime/wake_signal.h"

namespace tv {

// What the sync uses of the rest of the program. The clock, the functions and
// the device name are required (building the sync without one throws
// MissingPart); the wake and the back-off slot may be the loop's own.
struct HistorySyncEnv {
  std::filesystem::path history_folder;  // holds history.json and history-sync.json; empty: no sync
  const Clock* clock = nullptr;          // waits and the pass's duration
  WakeSignal* wake = nullptr;            // null: one of the loop's own
  BackoffSlot* backoff = nullptr;        // null: one of the loop's own
  HistorySnapshots* snapshots = nullptr;                   // null: the file is read on every load
  std::function<std::optional<SecretText>()> fetch_token;  // nothing: nobody signed in
  std::function<Settings()> load_settings;                 // api_url and sync_history
  std::function<void(std::string_view)> log;
  // "history-changed" to every page.
  std::function<void()> history_changed;
  std::string device_name;  // sent with every uploaded entry

  std::chrono::milliseconds first_wait{10'000};
  std::chrono::milliseconds interval{120'000};
  std::chrono::milliseconds after_wake{2'000};
};

// What one pass did, for its caller's curiosity (the loop ignores it).
struct HistorySyncReport {
  bool ran = false;  // false: back-off active or nobody signed in
  std::optional<Error> failure;
  std::uint64_t sent = 0;          // taken by the account, or refused one by one
  std::uint64_t new_entries = 0;   // added to the local list by merges
  std::uint64_t deletes_done = 0;  // single deletes (the clear is not counted)
  bool changed = false;            // the local list changed
};

class HistorySync {
 public:
  explicit HistorySync(HistorySyncEnv env);
  ~HistorySync();
  HistorySync(const HistorySync&) = delete;
  HistorySync& operator=(const HistorySync&) = delete;

  // Starts the loop once; later calls do nothing.
  void start();
  // Ends the loop and waits for its thread. Safe to call twice.
  void stop();

  // One pass on the calling thread. Passes of one HistorySync never overlap
  // when only the loop calls this.
  HistorySyncReport sync_history_once(std::stop_token stop = {});

 private:
  void run_history_sync_loop(std::stop_token stop);

  std::unique_ptr<WakeSignal> own_wake_;
  std::unique_ptr<BackoffSlot> own_backoff_;
  HistorySyncEnv env_;
  std::jthread thread_;
};

}  // namespace tv
