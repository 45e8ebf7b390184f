#include "cloud/recording_upload.h"

#include <cctype>
#include <cstring>

#include <nlohmann/json.hpp>

#include "cloud/cloud_records.h"
#include "cloud/upload_stream.h"
#include "net/http_client.h"
#include "net/service_requests.h"
#include "net/url_path.h"
#include "runtime/text.h"

namespace tv::cloud {

namespace {

constexpr std::chrono::seconds kServiceTimeout{30};
constexpr std::chrono::seconds kStorageConnectTimeout{15};

// An HTTP token (RFC 9110): the only header names we pass on.
bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    const bool ok = std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    if (!ok || c == 0) return false;
  }
  return true;
}

// Headers the transport decides itself: a service that names them would
// change how the body is framed, so they are left out.
bool is_framing_header(std::string_view name) {
  const std::string lower = text::ascii_lower(name);
  return lower == "transfer-encoding" || lower == "connection";
}

}  // namespace

std::chrono::seconds storage_timeout(std::uint64_t size) {
  return std::chrono::seconds(size / 25'000 + 120);
}

UploadOutcome upload_call_recording(const UploadCall& call) {
  const RecordingMeta& meta = call.meta;
  const auto type = meta.file ? recording_content_type(*meta.file) : std::nullopt;
  if (!type) return UploadOutcome::skipped("not an audio file");

  // The file is opened once, here: its type and length come from that
  // descriptor, and the same descriptor is what the storage is sent, so a
  // link or another file put in its place later is never read.
  auto opened = open_sized_upload_file(call.audio);
  if (!opened.ok()) return UploadOutcome::retry_later("can't read the file: " + opened.error());
  const std::uint64_t size = opened->size;
  if (size == 0) return UploadOutcome::skipped("empty file");
  if (size > kMaxUploadBytes) return UploadOutcome::skipped("over 1 GB");

  auto service = cloud_http_client(kServiceTimeout);
  if (!service.ok()) return UploadOutcome::retry_later(service.error());

  json::Json body = json::Json::object();
  body["content_type"] = std::string(*type);
  body["size_bytes"] = size;
  body["duration_secs"] = meta.duration_secs;
  body["started_at_ms"] = meta.started_at_ms;
  body["mode"] = meta.mode;
  body["title"] = nullptr;
  const std::string base = call.api_base + "/api/recordings/" + net::encode_path_segment(meta.id);
  auto target_reply =
      get_cloud_json(*service, "POST", base + "/upload-url", call.token, &body, call.stop);
  if (!target_reply.ok()) return cloud_error_text(target_reply.failure());
  auto target = read_upload_url(*target_reply);
  if (!target.ok())
    return UploadOutcome::retry_later("unexpected upload-url answer: " + target.error());
  if (!check_upload_target(*target).ok())
    return UploadOutcome::retry_later("unexpected upload address");
  if (call.call_running()) return UploadOutcome::paused_for_call();

  // Steps 8 to 11 fail as the storage: a call running by then pauses.
  auto storage_failure = [&](std::string text) {
    if (call.call_running()) return UploadOutcome::paused_for_call();
    return UploadOutcome::retry_later(std::move(text));
  };
  // Not the service's builder: the storage gets neither the client headers
  // nor the token.
  auto storage = http::ClientBuilder()
                     .connect_timeout(kStorageConnectTimeout)
                     .timeout(storage_timeout(size))
                     .build();
  if (!storage.ok()) return storage_failure(storage.error());

  RecordingUploadStream stream =
      stream_recording_upload(std::move(opened->file), call.call_running);
  http::Request put;
  put.method = "PUT";
  put.url = target->upload_url;
  put.body_size = size;
  put.stop = call.stop;
  put.body_source = [&stream](char* buffer, std::size_t capacity) {
    return stream.fill(buffer, capacity);
  };
  for (auto& [name, value] : upload_headers(*target)) {
    if (!is_header_name(name) || !http::is_safe_header_value(value))
      return storage_failure("network: invalid header");
    if (!is_framing_header(name)) put.headers.push_back({name, value});
  }
  const http::Reply stored = storage->send(put);
  if (!stored.has_status()) return storage_failure("network: " + stored.error);
  if (!stored.success())
    return storage_failure("storage answered " + std::to_string(stored.status));

  const json::Json empty = json::Json::object();
  auto done = get_cloud_json(*service, "POST", base + "/uploaded", call.token, &empty, call.stop);
  if (!done.ok()) {
    if (done.code() == ErrorCode::ServerAnswered && done.failure().status == 409)
      return UploadOutcome::retry_later("server didn't find the upload (409)");
    return cloud_error_text(done.failure());
  }
  const json::Json* stored_size = json::find_member(*done, "size_bytes");
  if (stored_size && stored_size->is_number_unsigned())
    return UploadOutcome::uploaded(stored_size->get<std::uint64_t>());
  return UploadOutcome::uploaded(size);
}

}  // namespace tv::cloud
