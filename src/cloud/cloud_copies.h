// What the copying of call recordings to the account shares between the
// upload pass and the deletes: the delete request of one copy, how a failed
// service request ends an upload attempt, the media type a recording file is
// sent under, the filter that picks the recordings to upload, the retry
// schedule of failed uploads, and the delete task that queues a copy's
// deletion before it asks the service.
//
// Threads: the retry table and the delete queue have locks of their own and
// may be used from any thread; request_cloud_delete and delete_cloud_copy
// block for the exchange (call them from task-pool workers).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "call/recording_commands.h"
#include "cloud/cloud_deletes.h"
#include "config/stored_records.h"
#include "net/service_requests.h"
#include "runtime/clock.h"
#include "runtime/result.h"
#include "runtime/secret_text.h"

namespace tv::cloud {

// The longest a delete of one copy waits for the service.
inline constexpr std::chrono::seconds kCloudDeleteLimit{15};

// DELETE {api_base}/api/recordings/{id}, the id as one encoded path segment,
// with the bearer token, within `limit`. 2xx and 404 (nothing there) are
// success; 401 signed out, 503 not available, any other status server
// answered, no answer network (the cloud_error codes). `stop` abandons the
// request (a network failure).
Status request_cloud_delete(std::string_view api_base, std::string_view token, std::string_view id,
                            std::chrono::milliseconds limit = kCloudDeleteLimit,
                            std::stop_token stop = {});

// How one upload attempt of one recording ended.
struct UploadOutcome {
  enum class Kind {
    Uploaded,       // stored in the account; `bytes` is the stored size
    NotAvailable,   // the service says cloud recordings are not available
    PausedForCall,  // a call runs; tried again by a later pass, no retry held against it
    RetryLater,     // may pass later; `reason` says why
    Skipped,        // never to be uploaded; `reason` says why
    SignedOut,      // no usable sign-in
  };
  Kind kind = Kind::RetryLater;
  std::uint64_t bytes = 0;
  std::string reason;

  static UploadOutcome uploaded(std::uint64_t bytes) { return {Kind::Uploaded, bytes, {}}; }
  static UploadOutcome not_available() { return {Kind::NotAvailable, 0, {}}; }
  static UploadOutcome paused_for_call() { return {Kind::PausedForCall, 0, {}}; }
  static UploadOutcome retry_later(std::string why) {
    return {Kind::RetryLater, 0, std::move(why)};
  }
  static UploadOutcome skipped(std::string why) { return {Kind::Skipped, 0, std::move(why)}; }
  static UploadOutcome signed_out() { return {Kind::SignedOut, 0, {}}; }
  bool operator==(const UploadOutcome&) const = default;
};

// A failed service request (a cloud_error) as the outcome of an attempt:
// not available, signed out, server answered 400, 413 or 422 skipped for
// good, everything else retried later with the error's text.
UploadOutcome cloud_error_text(const Error& error);

// "audio/wav" for a name ending in ".wav", "audio/mp4" for ".m4a" (letter
// case ignored); nothing for any other name.
std::optional<std::string_view> recording_content_type(std::string_view file_name);

// A saved recording as the upload pass lists it: its meta.json, its folder,
// and whether its audio file (`file`, one plain name in the folder) exists
// as a regular file.
struct LocalRecording {
  RecordingMeta meta;
  std::filesystem::path folder;
  bool audio_present = false;
};

// True when the recording is to be uploaded: finished ("ready"), its audio
// there, no cloud state yet, a file of a known type, an id that passes the
// cloud name rule and is not queued for deletion.
bool is_upload_candidate(const std::vector<std::string>& queued, const LocalRecording& recording);

// The recordings on disk as the upload loop sees them, each with whether its
// audio file (a plain file name) is a regular file in its folder.
std::vector<LocalRecording> local_recordings(const call::RecordingCommands& recordings);

// The delays between failed uploads of one recording: 30 s doubled with
// each further failure, at most 900 s. In memory only, on the monotonic
// clock: after a restart every recording is due at once.
class UploadRetries {
 public:
  explicit UploadRetries(const Clock& clock) : clock_(clock) {}
  UploadRetries(const UploadRetries&) = delete;
  UploadRetries& operator=(const UploadRetries&) = delete;

  // Counts one more failure and answers the delay before the next attempt,
  // in whole seconds: 30, 60, 120, 240, 480, then 900.
  std::uint64_t schedule(const std::string& id);
  // True when the id has no entry, or its next attempt time has come.
  bool is_due(const std::string& id) const;
  // Forgets the id's failures.
  void clear(const std::string& id);

 private:
  struct Entry {
    std::uint32_t tries = 0;
    SteadyTime next_attempt{};
  };
  const Clock& clock_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

// What the delete task uses of the rest of the program.
struct CloudCopyParts {
  // The queue file of deletes not yet confirmed.
  std::shared_ptr<const CloudDeleteQueue> deletes;
  // The retry table, forgotten for a deleted copy.
  std::shared_ptr<UploadRetries> retries;
  // The stored sign-in token, or nothing; blocks on the credential store.
  std::function<std::optional<SecretText>()> fetch_token;
  // The API base address, read afresh.
  std::function<std::string()> api_base;
  std::function<void(std::string_view)> log;
  // The cloud-audio back-off, started when the service says the feature
  // is not available.
  std::shared_ptr<BackoffSlot> backoff;
  // The longest the service is waited for.
  std::chrono::milliseconds limit = kCloudDeleteLimit;
};

// delete_cloud_copy: deletes the account's copy of one recording, never
// losing the request. An id that fails the cloud name rule is ignored
// completely. Otherwise the id is queued, its retries forgotten, and, when
// someone is signed in, the delete is sent within the limit: a confirmed
// delete leaves the queue ("[cloud-audio] deleted from the account"), any
// failure leaves it queued for the next upload pass ("[cloud-audio] delete
// queued ({})" or "... (timed out)"). Never fails; blocks for the exchange,
// which `stop` abandons (the id stays queued).
// The fewest confirmed deletes written back to the queue file at once.
inline constexpr std::size_t kDeleteBatchMin = 32;

class CloudCopies {
 public:
  // Every member of `parts` is required (MissingPart names the one absent).
  explicit CloudCopies(CloudCopyParts parts);

  void delete_cloud_copy(const std::string& id, std::stop_token stop = {}) const;

  // flush_cloud_deletes, the first step of an upload pass: sends the queued
  // deletes in file order with the pass's base and token, unqueueing each
  // confirmed one ("[cloud-audio] queued delete done"), and stops with false
  // at the first failure (not available also starts the back-off). A queued
  // id that fails the cloud name rule is never sent: it is taken off the
  // queue. True when the queue was worked through. `stop` abandons the
  // delete in flight, which stays queued. Confirmed ids leave the file in
  // batches (at least kDeleteBatchMin, an eighth of the queue when that is
  // more), and always before it returns.
  bool flush_cloud_deletes(std::string_view api_base, std::string_view token,
                           std::stop_token stop = {}) const;

  const CloudDeleteQueue& deletes() const { return *parts_.deletes; }
  UploadRetries& retries() const { return *parts_.retries; }

 private:
  CloudCopyParts parts_;
};

}  // namespace tv::cloud
