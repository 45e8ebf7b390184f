/*
 * Obtains a temporary key over HTTP and keeps at most one ready for later use. prefetch_stt_key
 * runs the fetch it is given and stores a good result; a later take() empties the slot and returns
 * the key only if it is still fresh. The slot is shared between threads under the cache's mutex,
 * which isn't held during the fetch.
 */
#include "dictation/stt_keys.h"

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "net/service_requests.h"
#include "net/stt_key_request.h"
#include "runtime/assign_or_return.h"
#include "runtime/strict_json.h"

namespace tv::dictation {

Result<std::string> fetch_stt_key(std::string_view api_base, std::string_view token) {
  TV_ASSIGN_OR_RETURN(auto client, http_client_builder().timeout(std::chrono::seconds(8)).build());
  std::string base(api_base);
  while (!base.empty() && base.back() == '/') base.pop_back();
  const http::Reply reply = request_stt_key(client, base, token, std::chrono::seconds(8));
  if (!reply.has_status()) return err("couldn't reach Talvoruna: " + reply.error);
  if (!reply.success()) return err("temp key: HTTP " + std::to_string(reply.status));
  if (auto key = stt_key_in_reply(stt_key_reply_json(reply))) return std::move(*key);
  return err("temp key: none in reply");
}

std::optional<std::string> SttKeyCache::take() {
  std::optional<std::pair<std::string, SteadyTime>> kept;
  {
    std::lock_guard lock(mu_);
    // The swap empties the slot even when the key proves too old, so two callers can't get the
    // same key.
    kept.swap(kept_);
  }
  if (!kept) return std::nullopt;
  // Age counts from store(): 239 s still passes, 240 s doesn't.
  if (clock_.now() - kept->second >= std::chrono::seconds(240)) return std::nullopt;
  return std::move(kept->first);
}

void SttKeyCache::store(std::string key) {
  const SteadyTime now = clock_.now();
  std::lock_guard lock(mu_);
  kept_.emplace(std::move(key), now);
}

void prefetch_stt_key(SttKeyCache& cache, const SttKeyFetch& fetch, const std::string& api_base,
                      const std::string& token, const std::function<void(std::string_view)>& log) {
  auto key = fetch(api_base, token);
  if (!key) {
    if (log) log("[soniox] couldn't prepare a key: " + key.error());
    return;
  }
  cache.store(std::move(*key));
}

}  // namespace tv::dictation
