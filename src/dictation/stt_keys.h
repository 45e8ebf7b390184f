// Temporary keys for live transcription: the request to the service, and
// the one key kept ready so that a dictation need not wait for the round
// trip. A kept key is used once and only while it is younger than 240 s.
//
// Threads: fetch_stt_key blocks on the network (task-pool worker); the
// cache is safe from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "net/stt_key_request.h"
#include "runtime/clock.h"
#include "runtime/result.h"

namespace tv::dictation {

// POST "{api_base}/api/soniox/temp-key" with the sign-in token; the key or
// "couldn't reach Talvoruna: {}", "temp key: HTTP {}", "temp key: none in reply".
Result<std::string> fetch_stt_key(std::string_view api_base, std::string_view token);

using SttKeyFetch =
    std::function<Result<std::string>(const std::string& api_base, const std::string& token)>;

class SttKeyCache {
 public:
  explicit SttKeyCache(const Clock& clock = real_clock()) : clock_(clock) {}
  // Takes the kept key out (the cache is empty afterwards); nothing when
  // there is none or it is 240 s old or older.
  std::optional<std::string> take();
  void store(std::string key);

 private:
  const Clock& clock_;
  std::mutex mu_;
  std::optional<std::pair<std::string, SteadyTime>> kept_;
};

// Fetches a key and keeps it; a failure is logged and not retried.
void prefetch_stt_key(SttKeyCache& cache, const SttKeyFetch& fetch, const std::string& api_base,
                      const std::string& token, const std::function<void(std::string_view)>& log);

using ::tv::usable_in_header;

}  // namespace tv::dictation
