// The shared state of one call's voices and the operations the call uses on
// it: the ring of "them" audio, the clip job queue, the speaker names, the
// session's start and the worker's stop. The call engine keeps the
// VoiceHandle; the voice worker thread shares the VoiceSession.
//
// Threads: the call's system-audio thread (write_voice_ring, never waits),
// the call's line tasks (speaker_label_for, wait_for_speaker_name), the
// people task (list_persons, the event channel), the worker thread "voice"
// and, at the end, the call's stop task (stop_voice_worker, blocks).
// Locks: ring, book, job and stats in the session; links and worker in the
// handle. Only the stats lock is ever taken inside another (the job lock).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "runtime/channel.h"
#include "runtime/clock.h"
#include "voice/speaker_model.h"
#include "voice/voice_book.h"

namespace tv::voice {

inline constexpr std::size_t kRingCapacity = 1'440'000;  // 90 s at 16 kHz
inline constexpr std::size_t kMaxQueuedJobs = 8;
inline constexpr auto kLabelWait = std::chrono::milliseconds(1500);

// A one-shot release: the holder of the sending side lets it go (or drops
// it) and whoever waits on the receiving side goes on.
class Release {
 public:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
  };
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& o) noexcept {
      if (this != &o) {
        release();
        state_ = std::move(o.state_);
      }
      return *this;
    }
    ~Sender() { release(); }
    void release();

   private:
    std::shared_ptr<State> state_;
  };
  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
    bool released() const;
    // True when released before `deadline` on `clock`.
    bool wait_until(SteadyTime deadline, const Clock& clock) const;
    void wait() const;

   private:
    std::shared_ptr<State> state_;
  };
  static std::pair<Sender, Receiver> make();
};

struct VoiceRing {
  std::vector<float> samples = std::vector<float>(kRingCapacity, 0.0f);
  std::uint64_t position = 0;
};

struct ClipJob {
  SpeakerKey key;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  Release::Sender done;
};

struct VoiceStats {
  std::vector<std::uint32_t> fingerprint_times;
  std::deque<std::uint32_t> recent_warm_times;
  std::uint32_t dropped = 0;
};

using BookEvents = Channel<BookEvent>;

struct VoiceSession {
  std::optional<std::filesystem::path> save_path;
  std::shared_ptr<BookEvents> events;

  std::mutex ring_mu;
  VoiceRing ring;
  std::mutex book_mu;
  VoiceBook book;
  std::mutex job_mu;
  std::deque<ClipJob> jobs;
  bool stop_requested = false;
  std::mutex stats_mu;
  VoiceStats stats;
  std::condition_variable job_signal;

  std::atomic<std::uint32_t> taps{0};
  std::atomic<bool> enabled{true};
  std::atomic<bool> names_given{false};
};

struct VoiceHandle {
  std::shared_ptr<VoiceSession> session;
  std::mutex links_mu;
  std::unordered_map<SpeakerKey, Release::Receiver, SpeakerKeyHash> links;
  std::mutex worker_mu;
  std::optional<std::thread> worker;
};

// Turns voices off for the rest of the call: one "[voice] off: {}" line with
// the first reason, the queued jobs removed (their lines released).
void switch_voice_off(VoiceSession& session, const std::string& reason);

// ---- ring

// The system-audio thread's write of one chunk; never waits.
void write_voice_ring(VoiceSession& session, std::uint64_t start_ms, const float* samples,
                      std::size_t n);
// The samples held for [start_ms, end_ms); the caller holds the ring lock.
std::vector<float> read_voice_clip(const VoiceRing& ring, std::uint64_t start_ms,
                                   std::uint64_t end_ms);

// ---- names

struct LabelWait {
  std::optional<Release::Receiver> previous;  // the previous line of the key, still in progress
  Release::Sender own;                        // let go when this line is finished
  SpeakerKey key;
  std::uint64_t start_ms = 0;
  SteadyTime deadline;
  std::shared_ptr<VoiceHandle> handle;
  Release::Receiver done;
};
using SpeakerLabel = std::variant<std::string, LabelWait>;

SpeakerLabel speaker_label_for(const std::shared_ptr<VoiceHandle>& handle, const SpeakerKey& key,
                               std::uint64_t start_ms, std::uint64_t end_ms,
                               const Clock& clock = real_clock());
// The waiting of a line's delivery: the previous line of the key first, then
// the clip job or the deadline, then the name the book shows. Nothing when
// the session gives no names (the caller names the line itself). The caller
// drops the LabelWait once the line is delivered.
std::optional<std::string> wait_for_speaker_name(LabelWait& wait,
                                                 const Clock& clock = real_clock());
std::optional<std::string> person_display_name(VoiceSession& session, const SpeakerKey& key);
std::optional<std::string> name_for_key(VoiceSession& session, const SpeakerKey& key,
                                        std::uint64_t start_ms);
std::vector<std::pair<std::uint32_t, std::uint64_t>> list_persons(VoiceSession& session);

// Ends the worker: stop requested, queue emptied, the thread joined (its
// final save and summary come first), then the event channel closed (the
// events already sent can still be received). Blocks; run it on the
// blocking pool.
void stop_voice_worker(VoiceHandle& handle);

// ---- the worker

// Root-mean-square of consecutive chunks; the last may be shorter.
std::vector<float> chunk_rms(const std::vector<float>& samples, std::size_t chunk);
// The clip trimmed to its speech (chunks of 320 at 0.0316 of the loudest,
// at least 0.001).
std::vector<float> trim_to_speech(const std::vector<float>& clip);

struct WorkerOptions {
  const Clock* clock = &real_clock();
  bool lower_priority = true;
};
void run_voice_worker(std::shared_ptr<VoiceSession> session, VoiceModelLoader loader,
                      WorkerOptions options = {});

// ---- the session

VoiceTuning default_voice_tuning();

struct VoiceStart {
  std::shared_ptr<VoiceHandle> handle;
  std::shared_ptr<BookEvents> events;  // the receiving side, for the people task
};

struct VoiceSessionOptions {
  // The model file; when unset it is looked up under the resource folder,
  // then in the user's voice folder.
  std::optional<std::filesystem::path> model_path;
  std::optional<std::filesystem::path> resource_dir;
  std::optional<std::filesystem::path> user_voice_dir;
  std::string model_digest = std::string(expected_voice_model_digest());
  // Replaces the model loader (tests).
  std::optional<VoiceModelLoader> loader;
  WorkerOptions worker;
};

// Starts the voices of a new (no earlier book) or rejoined call. Nothing
// when the model file is missing ("[voice] off: model not found").
std::optional<VoiceStart> start_voice_session(
    const std::optional<std::filesystem::path>& earlier_book,
    const std::optional<std::filesystem::path>& recording_dir, std::uint32_t highest_shown,
    const VoiceSessionOptions& options);
std::uint32_t highest_key_part(VoiceHandle& handle);

}  // namespace tv::voice
