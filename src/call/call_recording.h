// One call's recording while the call runs: two mono 16 kHz tracks,
// you.wav (the microphone) and them.wav (the system audio), beside the
// recording's meta.json, joined into the stereo recording.wav when the call
// ends.
//
// Threads: the call's microphone thread writes `you`, its system-audio
// thread writes `them`; each side has its own lock, so they never wait for
// each other. Marks and the accessors may come from any thread, also after
// the finish. finish() is called once, by the thread that ends the call; it
// blocks while the tracks are joined. A track lock and the record's lock are
// never held together.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "call/recording_files.h"
#include "config/stored_records.h"
#include "runtime/clock.h"

namespace tv::call {

enum class SpeakerSide { You, Them };

class CallRecording {
 public:
  CallRecording(std::filesystem::path folder, SteadyTime started, RecordingMeta meta,
                const Clock& clock, LogLine log);
  ~CallRecording();
  CallRecording(const CallRecording&) = delete;
  CallRecording& operator=(const CallRecording&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

  // Appends 16 kHz mono samples to the side's track. The first chunk of a
  // track opens it and is preceded by silence up to the recording's present
  // moment, so both tracks share one timeline. Failures are logged; nothing
  // is reported. Dropped once the finish has begun.
  void write_track(SpeakerSide side, std::span<const float> samples);

  // Records why the transcript must come from the saved audio; the first
  // reason stays.
  void mark(const std::string& reason);
  std::optional<std::string> recovery_reason() const;
  std::string id() const;

  // Brings both tracks to the same length with silence, closes them,
  // writes "processing", joins them and answers the final record.
  RecordingMeta finish();

  // The header's data size is brought up to date at most this often.
  static constexpr std::chrono::seconds kHeaderRewriteInterval{5};
  static constexpr std::size_t kWriteBufferBytes = 8192;

 private:
  struct TrackWriter {
    int fd = -1;
    std::vector<char> buffer;
    std::uint64_t samples = 0;
    SteadyTime last_rewrite{};
  };
  struct Slot {
    std::mutex mu;
    std::optional<TrackWriter> writer;
  };

  Slot& slot(SpeakerSide side) { return side == SpeakerSide::You ? you_ : them_; }
  static std::string_view track_name(SpeakerSide side);
  std::optional<TrackWriter> open_track(SpeakerSide side, std::size_t chunk_samples);
  static Status put(TrackWriter& w, const char* bytes, std::size_t n);
  static Status flush(TrackWriter& w);
  Status rewrite_header(TrackWriter& w);
  void close_track(Slot& s);
  // Fills the shorter of two open tracks with silence to the other's length.
  void even_tracks();

  const std::filesystem::path folder_;
  const SteadyTime started_;
  const Clock& clock_;
  LogLine log_;
  mutable std::mutex record_mu_;
  RecordingMeta meta_;
  Slot you_, them_;
  std::atomic<bool> closed_{false};
};

// Makes the recordings of calls. Built once with the recordings folder
// (nothing when the system names none), the clock and the log.
class CallRecorder {
 public:
  CallRecorder(std::optional<std::filesystem::path> recordings, const Clock& clock,
               LogLine log = default_log())
      : recordings_(std::move(recordings)), clock_(clock), log_(std::move(log)) {}

  const std::optional<std::filesystem::path>& recordings() const { return recordings_; }

  // Creates the recording's folder and meta.json ("recording"). `started`
  // is when the call began on the monotonic clock (for a rejoined call, now
  // minus how long it already ran). Nothing when there is no recordings
  // folder, the id breaks the id rule, or the folder can't be made. The
  // tracks open with their first chunk.
  std::shared_ptr<CallRecording> start(const std::string& id, const std::string& mode,
                                       SteadyTime started) const;

 private:
  std::optional<std::filesystem::path> recordings_;
  const Clock& clock_;
  LogLine log_;
};

// The sample as written to a track: clamped to [-1, 1], times 32767,
// truncated toward zero; NaN is 0.
std::int16_t track_sample(float sample);

}  // namespace tv::call
