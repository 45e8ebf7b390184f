#include "update/log_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "build_config.h"
#include "net/http_client.h"
#include "net/service_requests.h"
#include "runtime/assign_or_return.h"
#include "runtime/required.h"
#include "runtime/strict_json.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "update/log_events.h"
#include "update/log_upload_cursor.h"

namespace tv::update {

namespace {

// The file's size, 0 when it cannot be looked at (missing, no access).
std::uint64_t file_length(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// Up to kLogUploadChunkBytes from `offset`, or the system's reason. The
// log writer may append to the file or rename it meanwhile: an open file
// keeps reading the same file, and a line it is still writing is left for
// a later pass by the line-feed rule.
Result<std::string> read_chunk(const std::filesystem::path& path, std::uint64_t offset) {
  // Only the log file itself is sent: a link in its place (to a key, a
  // document) or a FIFO is never read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return err(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return err("not a regular file");
  }
  std::string chunk(kLogUploadChunkBytes, '\0');
  std::size_t got = 0;
  while (got < chunk.size()) {
    const ssize_t n =
        ::pread(fd, chunk.data() + got, chunk.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return err(std::strerror(e));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  chunk.resize(got);
  return chunk;
}

json::Json event_json(const LogEvent& e) {
  json::Json j = json::Json::object();
  j["launch"] = e.launch;
  j["msg"] = e.msg;
  j["num"] = e.num ? json::Json(*e.num) : json::Json(nullptr);
  j["tag"] = e.tag;
  j["ts"] = e.ts;
  return j;
}

}  // namespace

LogUpload::LogUpload(LogUploadParts parts) : parts_(std::move(parts)) {
  required(parts_.clock, "the clock");
  required(parts_.api_url, "the API address");
  required(parts_.load_auth_token, "the token reader");
  required(parts_.os_version, "the OS version");
  required(parts_.log, "the log");
}

LogUpload::~LogUpload() { stop(); }

Status LogUpload::upload_pass(std::stop_token stop) {
  const std::string api_url = parts_.api_url();
  Result<std::optional<SecretText>> token = std::optional<SecretText>();
  try {
    token = parts_.load_auth_token();
  } catch (const std::exception& e) {
    return err(std::string("reading the sign-in token failed: ") + e.what());
  }
  if (!token || !*token) return {};
  const std::string_view token_text = (*token)->view();

  const std::uint64_t length = file_length(parts_.log_file);
  Cursor cursor = load_log_upload_cursor(parts_.state_folder);
  // A shorter file is a new one: the writer rotated the old one away.
  if (length < cursor.offset) cursor.offset = 0;
  if (length == cursor.offset) return {};

  TV_ASSIGN_OR_RETURN(auto chunk, read_chunk(parts_.log_file, cursor.offset));
  std::string launch = cursor.launch;
  const PreparedLog prepared =
      prepare_log_events(text::lossy_utf8(chunk), launch, parts_.profile, token_text);
  // The raw bytes decide the advance: a replaced invalid byte does not
  // shift the cursor.
  const std::size_t last_line_feed = chunk.rfind('\n');
  if (last_line_feed == std::string::npos || prepared.consumed == 0) return {};
  const std::uint64_t advance = last_line_feed + 1;

  const std::string url = trim_api_base(api_url) + "/api/telemetry/events";
  TV_ASSIGN_OR_RETURN(auto client, http_client_builder().timeout(kLogUploadTimeout).build());
  const std::string device_id = load_or_create_device_id(parts_.state_folder);
  const std::string os = parts_.os_version();

  for (const LogBatch& batch : prepared.batches) {
    for (std::size_t from = 0; from < batch.events.size(); from += kLogEventsPerRequest) {
      const std::size_t to = std::min(batch.events.size(), from + kLogEventsPerRequest);
      json::Json events = json::Json::array();
      for (std::size_t i = from; i < to; ++i) events.push_back(event_json(batch.events[i]));
      json::Json body = json::Json::object();
      body["app_version"] = batch.version;
      body["device_id"] = device_id;
      body["events"] = std::move(events);
      body["os_version"] = os;
      http::Request req;
      req.method = "POST";
      req.url = url;
      req.headers.push_back(http::bearer_header(token_text));
      req.headers.push_back({"Content-Type", "application/json"});
      req.body = json::dump_compact(body);
      req.stop = stop;
      const http::Reply reply = client.send(req);
      if (!reply.has_status()) return err(reply.error);
      if (!reply.success()) return err("server answered " + http::status_line_text(reply.status));
    }
  }
  save_log_upload_cursor(parts_.state_folder, Cursor{cursor.offset + advance, launch});
  return {};
}

void LogUpload::note_pass_outcome(const Status& outcome) {
  if (!outcome) {
    if (!failure_logged_)
      parts_.log("[upload] diagnostics upload failed, will retry: " + outcome.error());
    failure_logged_ = true;
    return;
  }
  if (failure_logged_) parts_.log("[upload] diagnostics upload working again");
  failure_logged_ = false;
}

void LogUpload::run(std::stop_token stop) {
  if (!parts_.clock->sleep_for(kLogUploadFirstWait, stop)) return;
  failure_logged_ = false;
  while (true) {
    Status outcome = upload_pass(stop);
    if (stop.stop_requested()) return;
    note_pass_outcome(outcome);
    if (!parts_.clock->sleep_for(kLogUploadInterval, stop)) return;
  }
}

void LogUpload::start() {
  if (thread_.joinable()) return;
  thread_ = spawn_named("log-upload", [this](std::stop_token st) { run(st); });
}

void LogUpload::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

}  // namespace tv::update
