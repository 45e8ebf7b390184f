// The delivery queue: every recording left in the folder "pending" is sent
// to the service one by one, its text goes to the history, and the file is
// deleted only once the service has returned that text. Failures that may
// pass are retried with growing delays (30 s doubling to 900 s), a 403 holds
// the file back until a dictation succeeds or the next launch, and files
// that can never succeed move into "failed". At launch, journals left by a
// recording that never finished are first turned into queued files; one
// too fresh for that then (a relaunch right after a crash) is looked at
// again once it is old enough. Recordings that could not be saved at all
// are held in memory: each round tries to save them and, until that works,
// sends them from memory on the same retry schedule.
//
// Threads: one "delivery-queue" thread runs the rounds; the bookkeeping
// (retry schedule, 403 hold-back, wake-up) is safe from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "dictation/dictation_env.h"
#include "runtime/wake_signal.h"

namespace tv::dictation {

// The regular "*.ogg" files directly in the folder, by file name (byte order).
std::vector<std::filesystem::path> list_pending_recordings(const std::filesystem::path& folder);
// The piece after "_" of the file name without extension; "en" when empty or absent.
std::string pending_file_language(const std::filesystem::path& path);
// 30, 60, 120, 240, 480, then 900 s for attempt 1, 2, ...
std::uint32_t delivery_retry_delay_secs(std::uint32_t attempts);

// What the user is told, once, when the history cannot take a text.
inline constexpr std::string_view kTextKeptRecordingOnDisk =
    "A dictation couldn't be added to your History (the disk may be full). Talvoruna keeps its "
    "text and adds it once there is space; the recording stays on disk until then.";
inline constexpr std::string_view kTextKeptInMemoryOnly =
    "A dictation couldn't be added to your History, and its recording couldn't be saved (the "
    "disk may be full). Talvoruna keeps both in memory and adds the text once there is space — "
    "quitting before then loses it.";

struct QueueEnv {
  std::filesystem::path journal_folder;                                  // empty: none recovered
  std::function<std::optional<std::filesystem::path>()> active_journal;  // the one being written
  std::chrono::seconds round_wait{30};
};

class DeliveryQueue : public std::enable_shared_from_this<DeliveryQueue> {
 public:
  DeliveryQueue(DictationEnv env, QueueEnv queue_env);
  ~DeliveryQueue();
  DeliveryQueue(const DeliveryQueue&) = delete;
  DeliveryQueue& operator=(const DeliveryQueue&) = delete;

  // The held dictation's file is neither sent nor counted.
  void set_is_held_path(std::function<bool(const std::filesystem::path&)> is_held);

  std::uint32_t schedule_delivery_retry(const std::filesystem::path& path);
  void forget_delivery_retry(const std::filesystem::path& path);
  bool is_due_for_delivery(const std::filesystem::path& path);
  // Empties the 403 hold-back and wakes the queue.
  void clear_refusal_holdback();
  void wake();
  // "pending-changed" with the count of queued files that are not held.
  void emit_pending_changed();

  // Turns old journals into queued files; the number recovered. Journals
  // too fresh for it are kept in mind for recover_fresh_journals().
  int recover_journals();
  // The journals the last look found too fresh, looked at again; the
  // number recovered. Journals made since are never taken: they belong to
  // this run's recordings.
  int recover_fresh_journals();
  // When the fresh journals are old enough for another look; nothing when
  // there are none.
  std::optional<SteadyTime> fresh_journals_due() const;

  // Holds a recording that could not be saved; false when the memory for
  // such recordings (kMaxUnsavedBytes in all) is used up.
  bool keep_unsaved(UnsavedRecording recording);
  std::size_t unsaved_count() const;

  // Holds a text the history could not store, with what is left of its
  // recording: each round writes it again, and once it is in the history
  // the recording's files go. The user is told once what is kept where.
  void keep_text(KeptText kept);
  std::size_t kept_text_count() const;
  // Whether the text of the recording with this id is in the history, or
  // held here on its way there: its copy on disk is not sent again.
  bool text_is_kept(const std::string& recording_id) const;
  // A text that came for a recording held in memory, for the user to take
  // as a held dictation's text (copied at the next press).
  void set_offer_text(std::function<void(HeldRecording, std::string)> offer);
  static constexpr std::size_t kMaxUnsavedBytes = 64u << 20;
  // One pass over the due files.
  void run_round();
  // The task: worker line, recovery (and its notice), then rounds for ever;
  // when stopped, a last try to save what is held in memory.
  void run(std::stop_token stop);

  // start() needs the queue to be owned by a shared_ptr: the task keeps it
  // alive. stop() ends the task's waits and gives a send under way a few
  // seconds; one that takes longer finishes on its own (the program's exit
  // never waits for a slow upload).
  void start();
  void stop(std::chrono::milliseconds limit = std::chrono::seconds(3));

 private:
  bool is_held(const std::filesystem::path& path);
  void send_one(const std::filesystem::path& path, const std::string& token,
                const Settings& settings);
  void log(const std::string& line) const;
  // Looks at the journals too fresh at launch again once each is old
  // enough, on a thread of its own, until none is left.
  void run_second_look(std::stop_token queue_stop, std::stop_token own_stop);
  int recover_journal_list(const std::vector<std::filesystem::path>& journals);
  struct Unsaved {
    UnsavedRecording recording;
    std::uint32_t attempts = 1;
    SteadyTime next_try;
    bool save_failure_logged = false;
  };
  // Saves or sends each recording held in memory (sends only when `send`).
  void save_or_send_unsaved(bool send);
  // True when the recording was delivered.
  bool send_unsaved(Unsaved& u, const std::string& token, const Settings& settings);
  void drop_unsaved_bytes(const Unsaved& u);
  // Writes the held texts; at quit (`last`) saves the audio of those still
  // unwritten that no file holds, so the next launch sends them again.
  void write_kept_texts(bool last);
  // The history entry of a delivered recording, or the text kept for it.
  // True when the entry is written.
  bool record_or_keep(KeptText kept);
  bool kept_holds(const std::string& recording_id) const;
  static std::string kept_log_prefix(const KeptText& kept);
  bool history_holds(const std::string& recording_id) const;

  DictationEnv env_;
  QueueEnv queue_env_;
  const Clock& clock_;
  std::mutex held_mu_;
  std::function<bool(const std::filesystem::path&)> is_held_path_;
  struct Retry {
    std::uint32_t attempts = 0;
    SteadyTime next_try;
  };
  std::mutex retry_mu_;
  std::map<std::filesystem::path, Retry> retries_;
  std::mutex holdback_mu_;
  std::set<std::filesystem::path> holdback_;
  mutable std::mutex fresh_mu_;
  std::vector<std::filesystem::path> fresh_journals_;
  std::optional<SteadyTime> fresh_due_;
  mutable std::mutex unsaved_mu_;
  std::vector<Unsaved> unsaved_;
  std::size_t unsaved_bytes_ = 0;  // of those held, also while a round has them out
  mutable std::mutex kept_mu_;
  std::vector<KeptText> kept_texts_;
  std::function<void(HeldRecording, std::string)> offer_text_;
  WakeSignal wake_;
  std::stop_source stop_;
  std::mutex run_mu_;
  std::condition_variable run_cv_;
  bool started_ = false;
  bool finished_ = false;
};

}  // namespace tv::dictation
