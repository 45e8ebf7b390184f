/*
 * Copies recordings to the account from a background thread. start() spawns run(), which
 * alternates a pass of upload_pending_recordings() with a wait on the wake signal, until stop() or
 * the destructor ends it through the stop token. A pass checks the back-off and the sign-in,
 * flushes queued deletes, then uploads candidates; the outcome of an upload decides whether the
 * next one follows or the pass ends. kept_, guarded by its own mutex, lets another thread tell a
 * running upload that its copy must stay.
 */
#include "cloud/cloud_audio_loop.h"

#include <algorithm>

#include "runtime/log.h"
#include "runtime/required.h"
#include "runtime/threads.h"

namespace tv::cloud {

CloudAudioLoop::CloudAudioLoop(CloudAudioParts parts) : parts_(std::move(parts)) {
  // Checked at construction, so a missing part is reported to the creator and not met later on the
  // loop's thread.
  required(parts_.copies.get(), "the cloud copies");
  required(parts_.backoff.get(), "the cloud-audio back-off");
  required(parts_.load_settings, "the settings");
  required(parts_.fetch_token, "the token reader");
  required(parts_.api_base, "the API base address");
  required(parts_.call_running, "the call check");
  required(parts_.scan, "the recordings listing");
  required(parts_.set_cloud_state, "the cloud state writer");
  required(parts_.meta_exists, "the recording check");
  required(parts_.cloud_audio_changed, "the change event");
  required(parts_.log, "the log");
  required(parts_.clock, "the clock");
  required(parts_.wake, "the wake signal");
}

CloudAudioLoop::~CloudAudioLoop() { stop(); }

void CloudAudioLoop::start() {
  if (thread_.joinable()) return;
  thread_ = spawn_named("cloud-audio", [this](std::stop_token st) { run(st); });
}

// Must not be called from the loop's own thread, for example inside one of the callbacks: a thread
// cannot join itself.
void CloudAudioLoop::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

void CloudAudioLoop::kept_in_account(const std::string& id) {
  std::lock_guard lock(kept_mu_);
  kept_.insert(id);
}

bool CloudAudioLoop::kept(const std::string& id) {
  std::lock_guard lock(kept_mu_);
  // Erasing consumes the mark, so it protects one upload and does not linger for a later one.
  return kept_.erase(id) > 0;
}

void CloudAudioLoop::run(std::stop_token stop) {
  const Clock& clock = *parts_.clock;
  if (!clock.sleep_for(parts_.first_wait, stop)) return;
  for (;;) {
    upload_pending_recordings(stop);
    const WakeResult woke = parts_.wake->wait_for(parts_.interval, stop, clock);
    if (woke == WakeResult::Stopped) return;
    // Wakes raised during these 3 s stay pending and end the next wait.
    if (woke == WakeResult::Woken && !clock.sleep_for(parts_.after_wake, stop)) return;
  }
}

void CloudAudioLoop::upload_pending_recordings(std::stop_token stop) {
  // Comes before the flush, so a back-off holds the queued deletes as well as the uploads.
  if (cloud_backoff_active(*parts_.backoff)) return;
  auto token = parts_.fetch_token();
  if (!token || token->empty()) return;
  const std::string base = parts_.api_base();
  const CloudCopies& copies = *parts_.copies;
  if (!copies.flush_cloud_deletes(base, token->view(), stop)) return;
  if (!parts_.load_settings().cloud_audio || parts_.call_running()) return;
  const auto queued = copies.deletes().read();
  std::vector<LocalRecording> candidates;
  for (auto& r : parts_.scan())
    if (is_upload_candidate(queued, r)) candidates.push_back(std::move(r));
  // Stable, so recordings with the same start time keep the order of the scan.
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return a.meta.started_at_ms < b.meta.started_at_ms;
  });
  const Clock& clock = *parts_.clock;
  for (const LocalRecording& r : candidates) {
    if (stop.stop_requested()) return;
    const std::string& id = r.meta.id;
    if (!copies.retries().is_due(id)) continue;
    // Asked again for each recording, because a call may have begun or the setting may have
    // changed during the previous upload.
    if (!parts_.load_settings().cloud_audio || parts_.call_running()) return;
    const auto started = clock.now();
    parts_.log("[cloud-audio] upload started: " + std::to_string(r.meta.size_bytes / 1024) +
               " KB, " + std::to_string(r.meta.duration_secs) + "s of audio");
    // Needs a file name in the meta, as it is dereferenced unchecked. The call check goes along so
    // that an upload under way can end as PausedForCall.
    UploadCall call{base, token->view(), r.meta, r.folder / *r.meta.file, parts_.call_running,
                    stop};
    const UploadOutcome outcome = upload_call_recording(call);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started);
    const std::string elapsed = std::to_string(ms.count()) + "ms";
    switch (outcome.kind) {
      case UploadOutcome::Kind::Uploaded: {
        copies.retries().clear(id);
        parts_.set_cloud_state(id, "saved");
        parts_.log("[cloud-audio] upload finished: " + std::to_string(outcome.bytes / 1024) +
                   " KB in " + elapsed);
        const bool deleted_here = !parts_.meta_exists(id);
        const auto now_queued = copies.deletes().read();
        const bool queued_meanwhile =
            std::find(now_queued.begin(), now_queued.end(), id) != now_queued.end();
        // Deleted on this computer only while it was uploading: the copy
        // just made is the only one left, and stays.
        const bool keep = kept(id) && !queued_meanwhile;
        // A queued delete wins over the kept mark. Without one, a recording that vanished here
        // loses its new copy unless it was marked as kept. kept() runs first above, so the mark is
        // used up in either case.
        if ((deleted_here && !keep) || queued_meanwhile) copies.delete_cloud_copy(id, stop);
        parts_.cloud_audio_changed();
        break;
      }
      case UploadOutcome::Kind::NotAvailable:
        start_cloud_backoff(*parts_.backoff);
        return;
      case UploadOutcome::Kind::PausedForCall:
        parts_.log("[cloud-audio] upload paused for a call after " + elapsed);
        return;
      case UploadOutcome::Kind::RetryLater: {
        // A request cut short by the program's stop is no failure.
        if (stop.stop_requested()) return;
        // The pass ends here, but the next one skips this recording through is_due() until the
        // delay is over and goes on with the others.
        const auto delay = copies.retries().schedule(id);
        parts_.log("[cloud-audio] upload failed after " + elapsed + ", retry in " +
                   std::to_string(delay) + "s: " + outside_text(outcome.reason));
        return;
      }
      // A skip concerns this recording alone, so the pass continues with the next.
      case UploadOutcome::Kind::Skipped:
        parts_.set_cloud_state(id, "skipped");
        parts_.log("[cloud-audio] upload skipped, kept on this computer only: " +
                   outside_text(outcome.reason));
        break;
      // No retry is scheduled: the recording stays due, and the next pass asks for the token
      // again.
      case UploadOutcome::Kind::SignedOut:
        return;
    }
  }
}

}  // namespace tv::cloud
