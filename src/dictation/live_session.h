// Live transcription of a dictation over the real-time service: the audio
// feed the microphone fills, one WebSocket session per dictation, the words
// shown in the preview strip as they come, and the final text handed to
// whoever waits for it (the delivery task). A session never retries: every
// failure ends it with an error text and the upload covers the dictation.
//
// Threads: open() returns at once; each session runs on a thread of its
// own ("soniox-session"); prefetches run through `post_task`.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "audio/mic_capture.h"
#include "dictation/detached_tasks.h"
#include "dictation/dictation_seams.h"
#include "dictation/stt_keys.h"
#include "runtime/clock.h"

namespace tv::dictation {

// The configuration frame: compact JSON, keys in byte order.
std::string build_stt_config(std::uint64_t rec_number, const std::string& language,
                             const std::vector<std::string>& custom_words);
// {"terms":[...]} from the trimmed, non-blank words; empty when none remain.
std::optional<std::string> build_stt_context_json(const std::vector<std::string>& custom_words);

// The folds over a reply's "tokens" (marker tokens such as "<end>" skipped).
std::string final_token_text(std::string_view tokens_json);
std::string partial_token_text(std::string_view tokens_json);

// 16-bit signed little-endian PCM of samples nominally in [-1, 1].
std::string encode_pcm_s16le(const std::vector<float>& samples);

struct LiveSessionEnv {
  const Clock* clock = nullptr;  // required
  std::function<void(std::string_view)> log;
  std::string endpoint;               // empty: the build's Soniox address
  std::optional<std::string> ca_pem;  // tests: trust only this authority
  std::chrono::milliseconds connect_timeout{5000};
  std::shared_ptr<SttKeyCache> keys;                     // null: a cache of its own
  SttKeyFetch fetch_key;                                 // required: fetch_stt_key in the program
  std::function<void(std::function<void()>)> post_task;  // empty: a detached thread
  std::shared_ptr<PreviewStrip> preview;
  // The capture's feed slot (required).
  std::shared_ptr<AudioFeedSlot> feed;
};

class SonioxLiveTranscription final : public LiveTranscription {
 public:
  explicit SonioxLiveTranscription(LiveSessionEnv env);
  // Abandons running sessions and waits for them and for prefetches.
  ~SonioxLiveTranscription() override;

  std::unique_ptr<LiveResult> open(std::uint64_t rec_number, const std::string& api_url,
                                   const std::string& token, const std::string& language,
                                   const std::vector<std::string>& custom_words) override;
  void close_audio_feed() override;

  // At launch: a key for the first dictation.
  void prefetch(const std::string& api_url, const std::string& token);

  const LiveSessionEnv& env() const { return env_; }

 private:
  LiveSessionEnv env_;
  std::shared_ptr<const LiveSessionEnv> shared_env_;  // what running sessions keep
  std::shared_ptr<DetachedTasks> tasks_ = std::make_shared<DetachedTasks>();
};

}  // namespace tv::dictation
