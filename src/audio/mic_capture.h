// Records the microphone for one dictation at a time: the default input
// device is mixed down to mono, resampled to 16 kHz, metered for the island,
// offered to a live transcription, and cut into 20 ms frames that are
// Opus-encoded at once. Each packet goes to the journal, to the list of the
// whole recording and to a ring of the newest 10 s for the preview.
//
// Threads: start/stop/snapshot run on the caller's thread (the recording
// controller or a page command) and may block: a stuck device for at most
// 2 s, the journal for its last flush. The data callback runs on the audio
// backend's stream thread and only copies each buffer into a lock-free ring;
// the "mic-capture" thread of each recording takes the buffers out and runs
// the pipeline (downmix, resample, meter, encoder, journal, live feed), and
// a stop hands it every buffer still in the ring before the recording ends.
// The error callback also runs on the stream thread; it never touches the
// disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/capture_thread.h"
#include "audio/journal.h"
#include "audio/ogg_opus.h"
#include "audio/opus_frame_encoder.h"
#include "audio/resampler.h"
#include "port/audio_input.h"
#include "port/page_bridge.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "runtime/result.h"

namespace tv {

inline constexpr std::uint32_t kCaptureRate = 16000;
inline constexpr std::size_t kRecentPackets = 500;  // 10 s
inline constexpr std::size_t kPacketsCapacity = 300;
inline constexpr auto kMicStopWait = std::chrono::milliseconds(2000);
inline constexpr auto kLevelEventEvery = std::chrono::milliseconds(33);

template <class T>
struct Guarded {
  std::mutex mu;
  T value{};
};

struct RecordingSession {
  std::optional<std::uint64_t> first_audio_ms;
  std::optional<Journal> journal;
  JournalBatch journal_batch;  // packets not yet handed to the journal
  std::vector<float> pending;  // fewer than 320 between callbacks
  std::vector<OpusPacket> packets;
  std::deque<OpusPacket> recent;  // the newest 500
  OpusFrameEncoder encoder;
  SteadyTime opened_at{};
  std::uint64_t total_samples = 0;
  double level_sum = 0;
  std::uint64_t level_count = 0;
  std::uint64_t recent_samples = 0;
  float peak_level = 0;
  std::uint16_t lookahead = 0;
  // When the last buffer's last sample was captured, and the silence that
  // stands in for audio lost while the sound server was away.
  std::optional<SteadyTime> last_audio_end;
  double gap_secs = 0;
};

// The live transcription's audio channel (16 kHz mono chunks): empty unless
// a live transcription has put its sender here. The capture only sends.
using AudioFeedChannel = Channel<std::vector<float>>;
using AudioFeedSlot = Guarded<std::shared_ptr<AudioFeedChannel>>;

// When the last "audio-level" went out and the highest level since.
struct LevelMeter {
  std::mutex mu;
  std::optional<SteadyTime> last_event;
  float highest = 0;
};

// The program's one capture state; every member is shared so the callbacks
// of the current stream can hold on to the members they use.
struct AudioState {
  std::shared_ptr<Guarded<std::optional<RecordingSession>>> session;
  std::shared_ptr<std::atomic<bool>> capturing;
  std::shared_ptr<std::atomic<bool>> started_sent;
  std::shared_ptr<Guarded<std::unique_ptr<port::InputStream>>> stream;
  std::shared_ptr<Guarded<std::optional<std::filesystem::path>>> journal_path;
  std::shared_ptr<std::atomic<bool>> error_reported;
  std::shared_ptr<std::atomic<std::uint64_t>> generation;
  std::shared_ptr<Guarded<std::shared_ptr<CaptureThread>>> pipeline;
  std::shared_ptr<AudioFeedSlot> feed;
  std::shared_ptr<LevelMeter> meter;
};

AudioState new_audio_state();

// What start needs of its surroundings; what is left empty is not used.
struct CaptureEnv {
  std::shared_ptr<port::AudioHost> host;                // empty: no input device
  std::optional<std::filesystem::path> journal_folder;  // empty: no journal is kept
  const Clock* clock = nullptr;                         // null: real_clock()
  std::shared_ptr<port::PageEvents> events = nullptr;   // null: events are dropped
};

// An unbounded channel for the feed.
std::shared_ptr<AudioFeedChannel> make_audio_feed_channel();

// Opens the default input and starts a recording; with a language, also a
// journal. Errors carry the user-facing texts.
Status start_mic_capture(AudioState& state, std::optional<std::string> language,
                         const CaptureEnv& env = {});

// Stops and removes the stream in `slot` (held locked by the caller). The
// release runs on a "mic-stop" thread; the caller waits for it at most 2 s.
void stop_mic_stream(std::atomic<std::uint64_t>& generation,
                     std::unique_ptr<port::InputStream>& slot);

// Waits until every buffer the stream has delivered so far has been through
// the pipeline (tests and benches that deliver by hand).
void wait_for_capture_pipeline(AudioState& state);

// The path of the journal being written now, if any.
std::optional<std::filesystem::path> active_journal(AudioState& state);

// How a stop leaves the recording's journal: finished (its last records
// written and synced) before the stop returns, or finishing on its own
// writer thread, for a caller that saves the recording durably elsewhere
// meanwhile and needs the journal only if that fails.
enum class JournalFinish { kWait, kInBackground };

// What a successful stop returns.
struct CapturedAudio {
  std::optional<std::uint64_t> first_audio_ms;
  std::string ogg;
  // The journal file, whole or not; `journal_complete` when it holds the
  // whole recording on disk (every packet written and synced).
  std::optional<std::filesystem::path> journal_path;
  bool journal_complete = false;
  // With JournalFinish::kInBackground: the journal still finishing (its
  // last owner waits for it); `journal_complete` stays false until
  // finish_captured_journal().
  std::shared_ptr<Journal> finishing_journal;
  double duration_secs = 0;
  double avg_level = 0;
  float peak_level = 0;
};

Result<CapturedAudio> stop_mic_capture(AudioState& state, const Clock& clock = real_clock(),
                                       JournalFinish journal = JournalFinish::kWait);

// Waits for a journal the stop left finishing; `journal_complete` then says
// whether it holds the whole recording on disk. Nothing when none is left.
void finish_captured_journal(CapturedAudio& audio);

// The newest 10 s of the recording as an Ogg Opus file, and its length.
Result<std::pair<std::string, double>> snapshot_recent_audio(AudioState& state);

// The state of one stream's callback and its capture thread: the checks,
// the clock and the conversion buffer belong to the callback, the rest to
// the capture thread. Public for tests and benches that drive the pipeline
// directly.
struct MicCallbackState {
  Resampler resampler;
  std::uint16_t channels = 1;
  std::uint64_t stream_generation = 0;
  const Clock* clock = nullptr;
  std::shared_ptr<Guarded<std::optional<RecordingSession>>> session;
  std::shared_ptr<std::atomic<bool>> capturing;
  std::shared_ptr<std::atomic<bool>> started_sent;
  std::shared_ptr<std::atomic<std::uint64_t>> generation;
  std::shared_ptr<AudioFeedSlot> feed;
  std::shared_ptr<LevelMeter> meter;
  std::shared_ptr<port::PageEvents> events;  // null: events are dropped
  std::vector<float> scratch;                // the buffer as f32, reused (the callback's)
  StreamGapWatch gaps{kCaptureRate, 1};      // the callback's
  std::vector<float> mono;                   // reused (the capture thread's)
  std::vector<float> resampled;              // reused (the capture thread's)
};

// Whether a buffer delivered now belongs to the recording of `cb`'s stream.
bool mic_buffer_wanted(const MicCallbackState& cb);
// The pipeline for one buffer of interleaved f32 samples delivered at `at`
// (the capture thread's work).
void run_mic_pipeline(std::span<const float> buffer, SteadyTime at, MicCallbackState& cb);
// A gap in the stream (the sound server was away): the audio resumes at
// `resumed_at`, and the recording holds silence for the time between.
void run_mic_gap(SteadyTime resumed_at, MicCallbackState& cb);
// Hands the journal, in one batch, the packets the pipeline has made since
// the last call (the capture thread's, once per wake-up).
void flush_mic_pipeline(MicCallbackState& cb);
// All at once, on the caller's thread: the check, the pipeline and the
// hand-over to the journal.
void on_mic_samples(std::span<const float> buffer, MicCallbackState& cb);
// The stream's notices: a lost sound server, its return, a move to another
// device, each as one log line.
void log_mic_notice(const port::InputNotice& notice);
// The stream's error callback.
void on_mic_stream_error(const std::string& error, std::atomic<bool>& error_reported,
                         port::PageEvents* events);

}  // namespace tv
