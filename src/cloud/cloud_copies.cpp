#include "cloud/cloud_copies.h"

#include <algorithm>

#include "call/recording_files.h"
#include "net/service_requests.h"
#include "net/url_path.h"
#include "runtime/required.h"
#include "runtime/text.h"

namespace tv::cloud {

Status request_cloud_delete(std::string_view api_base, std::string_view token, std::string_view id,
                            std::chrono::milliseconds limit, std::stop_token stop) {
  // A queue file is ours but could have been edited: whatever id it holds
  // reaches only this one path, never another endpoint.
  TV_TRY(send_authorized_request(api_base, "/api/recordings/" + net::encode_path_segment(id),
                                 token, limit, std::move(stop)));
  return {};
}

UploadOutcome cloud_error_text(const Error& error) {
  switch (error.code) {
    case ErrorCode::CloudNotAvailable:
      return UploadOutcome::not_available();
    case ErrorCode::SignedOut:
      return UploadOutcome::signed_out();
    case ErrorCode::ServerAnswered:
      if (error.status == 400 || error.status == 413 || error.status == 422)
        return UploadOutcome::skipped(error.message);
      return UploadOutcome::retry_later(error.message);
    default:
      return UploadOutcome::retry_later(error.message);
  }
}

std::optional<std::string_view> recording_content_type(std::string_view file_name) {
  const std::string lower = text::ascii_lower(file_name);
  if (lower.ends_with(".m4a")) return "audio/mp4";
  if (lower.ends_with(".wav")) return "audio/wav";
  return std::nullopt;
}

bool is_upload_candidate(const std::vector<std::string>& queued, const LocalRecording& recording) {
  const RecordingMeta& m = recording.meta;
  return m.status == "ready" && recording.audio_present && !m.cloud && m.file &&
         recording_content_type(*m.file) && is_valid_cloud_name(m.id) &&
         std::find(queued.begin(), queued.end(), m.id) == queued.end();
}

std::uint64_t UploadRetries::schedule(const std::string& id) {
  std::lock_guard lock(mu_);
  Entry& e = entries_[id];
  e.tries = e.tries == UINT32_MAX ? e.tries : e.tries + 1;
  const std::uint32_t doublings = std::min<std::uint32_t>(e.tries - 1, 5);
  const std::uint64_t delay = std::min<std::uint64_t>(30ull << doublings, 900);
  e.next_attempt = clock_.now() + std::chrono::seconds(delay);
  return delay;
}

std::vector<LocalRecording> local_recordings(const call::RecordingCommands& recordings) {
  std::vector<LocalRecording> out;
  for (auto& [meta, folder] : recordings.scan()) {
    const auto file = call::plain_file_name(meta.file);
    std::error_code ec;
    // A link in the file's place is not the recording: it is never followed.
    const bool present = file && std::filesystem::is_regular_file(
                                     std::filesystem::symlink_status(folder / *file, ec));
    out.push_back(LocalRecording{std::move(meta), folder, present});
  }
  return out;
}

bool UploadRetries::is_due(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  return it == entries_.end() || clock_.now() >= it->second.next_attempt;
}

void UploadRetries::clear(const std::string& id) {
  std::lock_guard lock(mu_);
  entries_.erase(id);
}

CloudCopies::CloudCopies(CloudCopyParts parts) : parts_(std::move(parts)) {
  required(parts_.deletes.get(), "the cloud delete queue");
  required(parts_.retries.get(), "the upload retry table");
  required(parts_.fetch_token, "the token reader");
  required(parts_.api_base, "the API base address");
  required(parts_.log, "the log");
  required(parts_.backoff.get(), "the cloud-audio back-off");
}

void CloudCopies::delete_cloud_copy(const std::string& id, std::stop_token stop) const {
  if (!is_valid_cloud_name(id)) return;
  parts_.deletes->queue(id);
  parts_.retries->clear(id);
  auto token = parts_.fetch_token();
  if (!token) return;
  const std::string base = parts_.api_base();
  auto done = request_cloud_delete(base, token->view(), id, parts_.limit, stop);
  if (done.ok()) {
    parts_.deletes->unqueue(id);
    parts_.log("[cloud-audio] deleted from the account");
    return;
  }
  if (cloud_error::is_timed_out(done.failure())) {
    parts_.log("[cloud-audio] delete queued (timed out)");
    return;
  }
  parts_.log("[cloud-audio] delete queued (" + done.error() + ")");
}

bool CloudCopies::flush_cloud_deletes(std::string_view api_base, std::string_view token,
                                      std::stop_token stop) const {
  const std::vector<std::string> queued = parts_.deletes->read();
  // Confirmed ids leave the file in batches of an eighth of the queue (32
  // at least): rewriting it after each one would make a long queue cost
  // the square of its length. A confirmation not yet written is sent again
  // after a crash, which the service answers as done (404).
  const std::size_t batch = std::max<std::size_t>(kDeleteBatchMin, queued.size() / 8);
  std::vector<std::string> confirmed;
  const auto write_confirmed = [&] {
    parts_.deletes->unqueue_all(confirmed);
    confirmed.clear();
  };
  for (const std::string& id : queued) {
    if (!is_valid_cloud_name(id)) {
      // Never queued by us: an edited file. It would name no copy of ours,
      // and sending it would only block the ids behind it.
      confirmed.push_back(id);
      continue;
    }
    if (stop.stop_requested()) {
      write_confirmed();
      return false;
    }
    auto done = request_cloud_delete(api_base, token, id, parts_.limit, stop);
    if (!done.ok()) {
      write_confirmed();
      if (done.code() == ErrorCode::CloudNotAvailable) start_cloud_backoff(*parts_.backoff);
      return false;
    }
    confirmed.push_back(id);
    parts_.log("[cloud-audio] queued delete done");
    if (confirmed.size() >= batch) write_confirmed();
  }
  write_confirmed();
  return true;
}

}  // namespace tv::cloud
