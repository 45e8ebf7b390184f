/*
 * Failure travels through these steps as an empty value: a reply that did not complete or does not
 * parse becomes JSON null, null is not an object, and so the key lookup yields nothing without a
 * check in between.
 */
#include "net/stt_key_request.h"

#include <nlohmann/json.hpp>

namespace tv {

http::Reply request_stt_key(const http::Client& client, std::string_view api_base,
                            std::string_view token, std::chrono::milliseconds timeout,
                            std::stop_token stop) {
  http::Request req;
  req.method = "POST";
  req.url = std::string(api_base) + "/api/soniox/temp-key";
  req.headers.push_back(http::bearer_header(token));
  req.body = std::string();
  req.timeout = timeout;
  req.stop = std::move(stop);
  return client.send(req);
}

json::Json stt_key_reply_json(const http::Reply& reply) {
  if (reply.outcome != http::Outcome::Complete) return nullptr;
  auto parsed = json::parse_strict(reply.body);
  return parsed ? std::move(*parsed) : json::Json(nullptr);
}

std::optional<std::string> stt_key_in_reply(const json::Json& body) {
  if (!body.is_object()) return std::nullopt;
  auto data = body.find("data");
  if (data == body.end() || !data->is_object()) return std::nullopt;
  auto key = data->find("api_key");
  if (key == data->end() || !key->is_string()) return std::nullopt;
  return key->get<std::string>();
}

bool usable_in_header(std::string_view key) {
  // Reading bytes as unsigned lets UTF-8 bytes from 128 up pass; as negative chars they would
  // satisfy c <= 8. Tab (9) passes, and so does an empty key.
  for (unsigned char c : key)
    if ((c <= 8) || (c >= 10 && c <= 31) || c == 127) return false;
  return true;
}

}  // namespace tv
