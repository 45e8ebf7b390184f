// After a key-driven stop: get the dictation's text (the live session's, or
// the upload's, repeated once for failures that may pass at once), keep a
// sample when asked, deliver it, then record it in the history and only then
// delete the saved recording (the paste never waits for the history file's
// flush, and a crash before the entry is durable loses nothing); or, when that
// fails, keep the recording where it is sent again or can be found (one no
// file could take goes to the delivery queue, which holds it in memory), and
// tell the pages why with one "transcription-error" sentence: a recording is
// said to be recovered only when it is on disk.
//
// Threads: runs once on the task pool; it waits for the live text, each
// upload and the pause between them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "dictation/dictation_env.h"
#include "dictation/press_events.h"

namespace tv::dictation {

struct DeliveryJob {
  std::unique_ptr<LiveResult> live_result;
  std::string ogg;
  std::string language;
  std::string api_url;
  std::vector<std::string> custom_words;
  bool keep_samples = false;
  std::unique_ptr<InFlightClaim> in_flight_claim;
  std::optional<std::filesystem::path> journal_path;
  // The journal holds the whole recording on disk.
  bool journal_complete = false;
  // The journal's writer, still syncing a file already replaced by the
  // pending copy; waited for when the job ends.
  std::shared_ptr<Journal> finishing_journal;
  std::optional<std::filesystem::path> pending_path;
  double duration_secs = 0;
  std::uint64_t start_ms = 0;  // the pending file's name when it is saved later
  std::uint64_t rec_number = 0;
  // Carried by its journal, its pending file and its history entry.
  std::string recording_id;
};

// What the pages are told about a recording that is in no file: held in
// memory while the program runs, or lost.
inline constexpr std::string_view kUnsavedHeldSentence =
    "Sending failed, and the recording couldn't be saved to disk. Talvoruna keeps trying while "
    "it stays open — quitting now would lose it.";
inline constexpr std::string_view kUnsavedLostSentence =
    "Sending failed, and the recording couldn't be saved to disk, so it was lost.";

// Whether a failed upload is repeated once at once.
bool repeated_at_once(const TranscribeError& error);
// Whether a final failure keeps the recording for another try.
bool retryable(const TranscribeError& error);
GateReason gate_reason_for(const TranscribeError& error);

void run_dictation_delivery(DeliveryJob job, const DictationEnv& env, DictationFlags& flags,
                            std::stop_token stop = {});

// For crash tests only: called on the delivery task once the text is
// delivered and before its history entry is written, the instant at which a
// crash must lose nothing. None in the program.
void set_before_history_entry_hook(void (*hook)());

// For crash tests only: called at the instants where a crash leaves two
// copies of one recording, which the next launch must send and record once:
// kPendingSavedPoint (the stop step saved the pending file; the journal is
// still there) and kHistoryWrittenPoint (the delivery wrote the history
// entry; the pending file is still there). None in the program.
inline constexpr std::string_view kPendingSavedPoint = "pending-saved";
inline constexpr std::string_view kHistoryWrittenPoint = "history-written";
void set_crash_point_hook(void (*hook)(std::string_view point));
void reach_crash_point(std::string_view point);

// Puts the text where the user wants it: to the pages only in the
// assistant mode; else on the clipboard, announced, and pasted on the main
// thread unless the dictation was held or auto_paste is off.
void deliver_dictation_text(const DictationEnv& env, const std::string& text,
                            std::uint64_t rec_number, bool held);

}  // namespace tv::dictation
