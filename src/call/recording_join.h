// Joining a call's two mono tracks into the stereo recording.wav (left: the
// other side, right: the user), and finishing at launch the recordings a
// crash or a forced end left behind.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "call/recording_files.h"
#include "config/stored_records.h"
#include "runtime/clock.h"

namespace tv::call {

// A track's length in samples, from its file size: (size - 44) / 2, or 0
// when the file is missing, shorter than its header, or not a regular file
// of its own (a link, a FIFO, a folder).
std::uint64_t track_length_samples(const std::filesystem::path& track);

// Opens the track (a regular file, never through a link, without blocking),
// rewrites its header from the opened file's size (repairing what a crash
// left) and leaves it at its first sample; `samples` (when given) gets its
// length. -1 when it can't.
int open_track_for_join(const std::filesystem::path& track, std::uint64_t* samples = nullptr);

// Writes the record as the join or the finish sees it, under the
// recording's lock; a mark, transcript or cloud state another writer put
// into meta.json meanwhile is kept (and copied into `meta`).
void write_meta_keeping_marks(const std::filesystem::path& folder, RecordingMeta& meta);

// Joins you.wav and them.wav of `folder` into recording.wav, deletes the
// tracks and writes meta.json "ready"; "failed" when nothing was recorded or
// the file couldn't be written (the tracks then stay). Answers the record as
// written. Memory stays bounded whatever the length.
RecordingMeta join_call_tracks(const std::filesystem::path& folder, RecordingMeta meta,
                               const Clock& clock, const LogLine& log);

// The recording a running call is writing: its session id and the id of its
// recording (which differs for a rejoined call: "{session}-{n}").
struct LiveRecording {
  std::string session_id;
  std::string recording_id;
};
using LiveRecordingQuery = std::function<std::optional<LiveRecording>()>;

// True when a recording of this id may belong to the running call: its
// session id, its recording id, or any part "{session}-{digits}" of it.
bool belongs_to_live_call(const std::string& id, const std::optional<LiveRecording>& live);

// Finds recordings left "recording" or "processing" and joins them, on a
// thread of its own ("recording-recovery") started at every launch. The
// running call's recording is skipped; the query is asked again before each
// recording, since a call may start or be rejoined meanwhile.
class RecordingRecovery {
 public:
  RecordingRecovery(std::optional<std::filesystem::path> recordings, const Clock& clock,
                    LiveRecordingQuery live, LogLine log = default_log());
  ~RecordingRecovery();  // stops
  RecordingRecovery(const RecordingRecovery&) = delete;
  RecordingRecovery& operator=(const RecordingRecovery&) = delete;

  // Starts the pass; a second start while one runs does nothing.
  void start();
  // Asks the pass to end after the recording it is joining, and waits.
  void stop();
  // Waits for the pass to end on its own (tests).
  void wait();

  // The pass itself, on the calling thread; ends early when `stop` is set.
  void run(std::stop_token stop = {});

 private:
  std::optional<std::filesystem::path> recordings_;
  const Clock& clock_;
  LiveRecordingQuery live_;
  LogLine log_;
  std::jthread thread_;
};

}  // namespace tv::call
