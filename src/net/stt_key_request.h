// The temporary key for one real-time transcription connection, as the
// service hands it out: the request and the reading of its reply, shared by
// dictation and calls (each decides what a failure means for itself), and
// the rule for a key that may travel in a header.
//
// Threads: request_stt_key blocks for the exchange (task-pool worker);
// the rest are plain functions.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "runtime/strict_json.h"

namespace tv {

// POST "{api_base}/api/soniox/temp-key" with the bearer token and an empty
// body, limited to `timeout` for the whole exchange; `stop` cancels it.
// `api_base` has no trailing "/".
http::Reply request_stt_key(const http::Client& client, std::string_view api_base,
                            std::string_view token, std::chrono::milliseconds timeout,
                            std::stop_token stop = {});

// The reply body as JSON: null when the body is broken or not JSON.
json::Json stt_key_reply_json(const http::Reply& reply);
// `data`.`api_key` when it is a text (an empty one included).
std::optional<std::string> stt_key_in_reply(const json::Json& body);

// Whether a key can travel in a header: no byte 0-8, 10-31 or 127.
bool usable_in_header(std::string_view key);

}  // namespace tv
