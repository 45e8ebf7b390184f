// The cloud-audio loop: copies every finished call recording to the
// account in the background while `cloud_audio` is on, oldest first, one at
// a time, and never while a call runs. A pass first sends the deletes still
// queued (also while `cloud_audio` is off or a call runs), then uploads the
// candidates and marks each "saved" or "skipped" in its meta.json. A failing
// recording ends the pass and waits for its retry time; "not available"
// holds the whole feature back for half an hour.
//
// The loop runs on its own thread, "cloud-audio": the first pass 20 s after
// start(), then one 60 s after each pass, or 3 s after the wake signal
// (wakes during a pass give exactly one more). stop() ends every wait and
// aborts a request in flight, the storage upload included.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cloud/cloud_copies.h"
#include "cloud/recording_upload.h"
#include "config/settings.h"
#include "runtime/clock.h"
#include "runtime/secret_text.h"
#include "runtime/wake_signal.h"

namespace tv::cloud {

struct CloudAudioParts {
  std::shared_ptr<const CloudCopies> copies;
  std::shared_ptr<BackoffSlot> backoff;  // the same slot the delete flush starts
  std::function<Settings()> load_settings;
  std::function<std::optional<SecretText>()> fetch_token;
  std::function<std::string()> api_base;
  // True while a call runs (the running call's slot).
  std::function<bool()> call_running;
  // The saved recordings with their meta.json and folder (any order).
  std::function<std::vector<LocalRecording>()> scan;
  // Writes `cloud` into the recording's meta.json, when it is still there.
  std::function<void(const std::string& id, const std::string& cloud)> set_cloud_state;
  // Whether the recording's meta.json still exists.
  std::function<bool(const std::string& id)> meta_exists;
  // "cloud-audio-changed" to every page.
  std::function<void()> cloud_audio_changed;
  std::function<void(std::string_view)> log;
  const Clock* clock = nullptr;
  WakeSignal* wake = nullptr;

  std::chrono::milliseconds first_wait{20'000};
  std::chrono::milliseconds interval{60'000};
  std::chrono::milliseconds after_wake{3'000};
};

class CloudAudioLoop {
 public:
  // Every part is required (MissingPart names the one absent).
  explicit CloudAudioLoop(CloudAudioParts parts);
  ~CloudAudioLoop();
  CloudAudioLoop(const CloudAudioLoop&) = delete;
  CloudAudioLoop& operator=(const CloudAudioLoop&) = delete;

  // Starts the loop once; later calls do nothing.
  void start();
  // Ends the loop and waits for its thread; safe to call twice.
  void stop();

  // One pass on the calling thread (the loop's body; tests call it).
  void upload_pending_recordings(std::stop_token stop = {});

  // A recording deleted on this computer only: should its upload be
  // running, the copy it leaves in the account is kept (it is the only copy
  // left), not deleted as a vanished recording's would be.
  void kept_in_account(const std::string& id);

 private:
  void run(std::stop_token stop);
  bool kept(const std::string& id);

  CloudAudioParts parts_;
  std::mutex kept_mu_;
  std::set<std::string> kept_;
  std::jthread thread_;
};

}  // namespace tv::cloud
