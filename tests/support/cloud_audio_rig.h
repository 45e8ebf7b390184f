// The copying of call recordings to the account beside a call rig: the
// cloud-audio loop wired as the program wires it (the call engine's "is a
// call running", the rig's recordings folder, token and API base), with
// `cloud_audio` on, against the rig's fake service and a TLS fake storage
// whose certificate is made here and trusted through the test authority.
//
// The loop starts with the rig: its first pass runs at once and the next
// only after an hour, so after that first pass only the wake (the call end's, through the signal
// handed in) brings the loop round: 3 s later, as in the program.
//
//   WakeSignal wake;
//   CallRig::Options o;
//   o.wake_cloud_audio = [&wake] { wake.notify(); };
//   CallRig rig(o);
//   CloudAudioRig cloud(rig, wake);
//   cloud.serve("e2e-1");
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bridge/page_events.h"
#include "call/recording_commands.h"
#include "call/recording_files.h"
#include "cloud/cloud_audio_loop.h"
#include "cloud/cloud_copies.h"
#include "cloud/cloud_events.h"
#include "fake_service/fake_storage.h"
#include "fake_soniox/test_certificates.h"
#include "net/test_authority.h"
#include "runtime/wake_signal.h"
#include "support/call_rig.h"
#include "support/temp_dir.h"

namespace tv::testing {

struct CloudAudioRig {
  // The path of every copy in the fake storage: "/bucket/{id}.wav".
  static std::string stored_path(const std::string& id) { return "/bucket/" + id + ".wav"; }

  // `also_emit` gets the loop's "cloud-audio-changed" too (a page host);
  // the rig's journal always does.
  CloudAudioRig(CallRig& rig, WakeSignal& wake, bridge::EmitEvent also_emit = {})
      : rig_(rig),
        trusted_(http::trust_test_authority(certs_.ca_pem).ok()),
        storage(certs_.server_cert_pem, certs_.server_key_pem),
        recordings(std::make_shared<call::RecordingCommands>(rig.dir.path(), nullptr)) {
    const auto token = [&rig]() -> std::optional<SecretText> {
      if (!rig.token) return std::nullopt;
      return SecretText(*rig.token);
    };
    const auto api = [&rig] { return rig.api_base; };
    auto deletes = std::make_shared<const cloud::CloudDeleteQueue>(state_ / "deletes.json");
    auto backoff = std::make_shared<BackoffSlot>(real_clock());
    auto copies = std::make_shared<const cloud::CloudCopies>(
        cloud::CloudCopyParts{deletes, std::make_shared<cloud::UploadRetries>(real_clock()), token,
                              api, rig.journal.log(), backoff});
    cloud::CloudAudioParts p;
    p.copies = copies;
    p.backoff = backoff;
    p.load_settings = [] {
      Settings s;
      s.cloud_audio = true;
      return s;
    };
    p.fetch_token = token;
    p.api_base = api;
    std::weak_ptr<call::CallEngine> engine = rig.engine;
    p.call_running = [engine] {
      auto e = engine.lock();
      return e && e->current_call_session() != nullptr;
    };
    p.scan = [list = recordings] { return cloud::local_recordings(*list); };
    p.set_cloud_state = [list = recordings](const std::string& id, const std::string& cloud) {
      list->update_cloud_state(id, cloud);
    };
    p.meta_exists = [folder = rig.dir.path()](const std::string& id) {
      return call::recording_meta_file(folder, id);
    };
    p.cloud_audio_changed = [this, kept = rig.journal.emit(), also = std::move(also_emit)] {
      const auto m = bridge::event_message(cloud::kCloudAudioChangedEvent);
      kept(m);
      if (also) also(m);
      ++changed;  // counted once it is out, for wait_changed
    };
    p.log = rig.journal.log();
    p.clock = &real_clock();
    p.wake = &wake;
    p.first_wait = std::chrono::milliseconds(0);
    p.interval = std::chrono::hours(1);
    loop = std::make_unique<cloud::CloudAudioLoop>(std::move(p));
    loop->start();
  }
  ~CloudAudioRig() {
    loop->stop();
    http::forget_test_authority();
  }
  CloudAudioRig(const CloudAudioRig&) = delete;
  CloudAudioRig& operator=(const CloudAudioRig&) = delete;

  bool trusted() const { return trusted_; }

  // The service's part of one recording's copy: its storage target (with
  // the type the storage is to keep) and the completion.
  void serve(const std::string& id) {
    const std::string recording = "/api/recordings/" + id;
    rig_.service.on(
        "POST", recording + "/upload-url",
        FakeReply::json(200, R"({"data":{"upload_url":")" + storage.base_url() + stored_path(id) +
                                 R"(","method":"PUT","headers":{"Content-Type":)"
                                 R"("audio/wav"}}})"));
    rig_.service.on("POST", recording + "/uploaded", FakeReply::json(200, R"({"data":{}})"));
  }

  // The recording's cloud state as its meta.json says it.
  std::optional<std::string> cloud_state(const std::string& id) const {
    auto meta = call::read_recording_meta(rig_.dir.path() / id);
    return meta ? meta->cloud : std::nullopt;
  }

  // Waits (real time, at most `limit`) until the loop has sent
  // "cloud-audio-changed" `count` times.
  bool wait_changed(int count, std::chrono::seconds limit = std::chrono::seconds(60)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (changed.load() < count) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  CallRig& rig_;
  TempDir state_;
  TestCertificates certs_ = make_test_certificates("Cloud Audio Rig Authority");
  bool trusted_;

 public:
  // Made after the authority it is trusted through, before the loop.
  FakeStorage storage;
  // How often the loop has sent "cloud-audio-changed".
  std::atomic<int> changed{0};
  std::shared_ptr<call::RecordingCommands> recordings;
  std::unique_ptr<cloud::CloudAudioLoop> loop;
};

}  // namespace tv::testing
