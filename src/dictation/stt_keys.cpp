#include "dictation/stt_keys.h"

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "net/service_requests.h"
#include "runtime/strict_json.h"

namespace tv::dictation {

Result<std::string> fetch_stt_key(std::string_view api_base, std::string_view token) {
  auto client = http_client_builder().timeout(std::chrono::seconds(8)).build();
  if (!client) return std::move(client).take_error();
  std::string base(api_base);
  while (!base.empty() && base.back() == '/') base.pop_back();
  http::Request req;
  req.method = "POST";
  req.url = base + "/api/soniox/temp-key";
  req.headers.push_back(http::bearer_header(token));
  req.body = std::string();
  const http::Reply reply = client->send(req);
  if (!reply.has_status()) return err("couldn't reach Talvoruna: " + reply.error);
  json::Json body;  // null unless the body is JSON
  if (reply.outcome == http::Outcome::Complete)
    if (auto parsed = json::parse_strict(reply.body)) body = std::move(*parsed);
  if (!reply.success()) return err("temp key: HTTP " + std::to_string(reply.status));
  if (body.is_object()) {
    auto data = body.find("data");
    if (data != body.end() && data->is_object()) {
      auto key = data->find("api_key");
      if (key != data->end() && key->is_string()) return key->get<std::string>();
    }
  }
  return err("temp key: none in reply");
}

std::optional<std::string> SttKeyCache::take() {
  std::optional<std::pair<std::string, SteadyTime>> kept;
  {
    std::lock_guard lock(mu_);
    kept.swap(kept_);
  }
  if (!kept) return std::nullopt;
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

bool usable_in_header(std::string_view key) {
  for (unsigned char c : key)
    if ((c <= 8) || (c >= 10 && c <= 31) || c == 127) return false;
  return true;
}

}  // namespace tv::dictation
