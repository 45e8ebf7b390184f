/*
 * Runs CloudAudioLoop against a fake account service and a fake storage server, with real
 * recording folders in a temporary directory. A manual clock drives the loop, so retry delays and
 * the half-hour back-off are stepped through and not waited for. The fixture's parts() connects
 * the loop to these fakes, and its flags play the user: signed in, uploads on, call running. Tests
 * of single passes call upload_pending_recordings() on their own thread; the two that start the
 * loop's thread check a stop during a request and the times at which passes begin.
 */
#include "cloud/cloud_audio_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "call/recording_commands.h"
#include "call/recording_files.h"
#include "fake_service/fake_service.h"
#include "fake_service/fake_storage.h"
#include "fake_soniox/test_certificates.h"
#include "net/test_authority.h"
#include "runtime/threads.h"
#include "support/log_capture.h"
#include "support/recording_test_support.h"
#include "support/temp_dir.h"

namespace tv::cloud {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testing::FakeReply;
using testing::FakeService;
using testing::FakeStorage;
using testing::RecordedRequest;

// Shared setup for the tests. Call add() for each recording, change the replies or flags, then
// build the loop from parts(); the flags are read through `this`, so they can still be changed
// between passes.
class CloudAudioLoopTest : public ::testing::Test {
 protected:
  // The storage fake presents a certificate from this test authority, so the client has to trust
  // it before any upload. The destructor withdraws the trust so that it does not reach later
  // tests.
  CloudAudioLoopTest() { EXPECT_TRUE(http::trust_test_authority(certs_.ca_pem).ok()); }
  ~CloudAudioLoopTest() override { http::forget_test_authority(); }

  CloudAudioParts parts() {
    CloudAudioParts p;
    p.copies = copies_;
    p.backoff = backoff_;
    p.load_settings = [this] {
      Settings s;
      s.cloud_audio = cloud_audio_;
      return s;
    };
    // Doubles as the record of passes: the loop asks for the token once in a pass, right after the
    // back-off check, so the time noted here is the pass's start. A pass stopped by the back-off
    // leaves no entry.
    p.fetch_token = [this]() -> std::optional<SecretText> {
      {
        std::lock_guard lock(mu_);
        pass_times_.push_back(clock_.now());
      }
      // Called after the lock is released, because a hook may count the passes and lock mu_
      // itself, and a std::mutex cannot be locked twice by one thread.
      if (on_pass_) on_pass_();
      if (!signed_in_) return std::nullopt;
      return SecretText(std::string("tok"));
    };
    p.api_base = [this] { return service_.base_url(); };
    p.call_running = [this] { return call_running_.load(); };
    p.scan = [this] {
      std::vector<LocalRecording> out;
      for (auto& [meta, folder] : recordings_.scan()) {
        // The name and the presence of the file are worked out before `meta` is moved into the
        // result.
        const auto file = call::plain_file_name(meta.file);
        const bool present = file && fs::is_regular_file(folder / *file);
        out.push_back(LocalRecording{std::move(meta), folder, present});
      }
      return out;
    };
    p.set_cloud_state = [this](const std::string& id, const std::string& cloud) {
      recordings_.update_cloud_state(id, cloud);
    };
    p.meta_exists = [this](const std::string& id) {
      return call::recording_meta_file(recordings_.recordings(), id);
    };
    p.cloud_audio_changed = [this] { ++changed_; };
    p.log = log_.log();
    p.clock = &clock_;
    p.wake = &wake_;
    return p;
  }
  fs::path folder() const { return tmp_ / "recordings"; }
  // A finished recording with its stereo file, and the service's target for it.
  void add(const std::string& id, std::uint64_t started) {
    RecordingMeta m = call::test::meta_of(id, started, 60, "ready");
    // The loop builds the upload path from this name, so it has to match the file written below.
    m.file = "recording.wav";
    fs::create_directories(folder() / id);
    ASSERT_TRUE(call::write_recording_meta(folder() / id, m));
    testing::write_text(folder() / id / "recording.wav", "RIFF-" + id);
    serve_target(id);
    service_.on("POST", "/api/recordings/" + id + "/uploaded", FakeReply::json(200, "{}"));
  }
  // Tests choose the outcome through the status: 500 and 502 lead to a later retry, 404 to the
  // back-off and 413 to a skip. A second call for the same id replaces the earlier reply.
  void serve_target(const std::string& id, int status = 200) {
    service_.on("POST", "/api/recordings/" + id + "/upload-url",
                FakeReply::json(status, R"({"data":{"upload_url":")" + storage_.base_url() + "/b/" +
                                            id + R"("}})"));
  }
  // Gives nothing both for a recording that has no cloud state yet and for one whose meta is gone.
  std::optional<std::string> cloud_of(const std::string& id) const {
    auto m = call::read_recording_meta(folder() / id);
    return m ? m->cloud : std::nullopt;
  }
  std::vector<std::string> stored() const {
    std::vector<std::string> out;
    for (const auto& r : storage_.requests()) out.push_back(r.path);
    return out;
  }
  // The upload address is needed before anything can be stored, so a count of 0 means that the
  // upload was never begun.
  std::size_t asked(const std::string& id) const {
    return service_.requests_to("/api/recordings/" + id + "/upload-url").size();
  }

  // The order of these members matters, as later ones are built from earlier ones: certs_ supplies
  // storage_, tmp_ supplies recordings_ and deletes_, and clock_, deletes_ and backoff_ supply
  // copies_.
  testing::TempDir tmp_;
  testing::TestCertificates certs_ = testing::make_test_certificates("Loop Test Authority");
  FakeService service_;
  FakeStorage storage_{certs_.server_cert_pem, certs_.server_key_pem};
  ManualClock clock_;
  WakeSignal wake_;
  call::RecordingCommands recordings_{folder(), nullptr};
  std::shared_ptr<CloudDeleteQueue> deletes_ =
      std::make_shared<CloudDeleteQueue>(tmp_ / "cloud-audio-deletes.json");
  // Shared by copies_ and the loop's parts, so a back-off begun by either side holds both.
  std::shared_ptr<BackoffSlot> backoff_ = std::make_shared<BackoffSlot>(clock_);
  testing::LogLines log_;
  std::shared_ptr<CloudCopies> copies_ = std::make_shared<CloudCopies>(
      CloudCopyParts{deletes_, std::make_shared<UploadRetries>(clock_),
                     [] { return std::optional<SecretText>(SecretText(std::string("tok"))); },
                     [this] { return service_.base_url(); }, log_.log(), backoff_});
  bool cloud_audio_ = true;
  bool signed_in_ = true;
  // Atomic, like changed_, because the loop's thread may use it while the test's thread does.
  std::atomic<bool> call_running_{false};
  std::atomic<int> changed_{0};
  std::function<void()> on_pass_;
  std::mutex mu_;
  std::vector<SteadyTime> pass_times_;
};

TEST_F(CloudAudioLoopTest, OldestFirstAndAFailingRecordingEndsThePass) {
  // Added out of order on purpose: the pass has to sort by start time, giving r09, r10, r11.
  add("r11", 11'000);
  add("r09", 9'000);
  add("r10", 10'000);
  serve_target("r10", 500);
  CloudAudioLoop loop(parts());
  loop.upload_pending_recordings();
  EXPECT_EQ(stored(), std::vector<std::string>{"/b/r09"});
  EXPECT_EQ(cloud_of("r09"), "saved");
  EXPECT_EQ(cloud_of("r10"), std::nullopt);
  EXPECT_EQ(asked("r11"), 0u) << "the failure ended the pass";
  EXPECT_EQ(changed_, 1);
  // The manual clock stands still during the upload, hence 0ms; the first failure waits 30 s.
  EXPECT_TRUE(log_.has("[cloud-audio] upload failed after 0ms, retry in 30s: server answered 500"))
      << ::testing::PrintToString(log_.lines());

  // The next pass, before r10's 30 s have passed, goes on with r11.
  serve_target("r10");
  loop.upload_pending_recordings();
  EXPECT_EQ(stored(), (std::vector<std::string>{"/b/r09", "/b/r11"}));
  EXPECT_EQ(asked("r10"), 1u) << "not due yet";
  EXPECT_EQ(cloud_of("r11"), "saved");
  // Exactly the delay is enough: a retry is due at the moment its time is reached, not after it.
  clock_.advance(seconds(30));
  loop.upload_pending_recordings();
  EXPECT_EQ(stored(), (std::vector<std::string>{"/b/r09", "/b/r11", "/b/r10"}));
  EXPECT_EQ(changed_, 3);
  EXPECT_TRUE(log_.has("[cloud-audio] upload started: 0 KB, 60s of audio"));
  // "RIFF-r09" is 8 bytes long, and whole division by 1024 makes that 0 KB.
  EXPECT_TRUE(log_.has("[cloud-audio] upload finished: 0 KB in 0ms"));
}

TEST_F(CloudAudioLoopTest, SixFailuresWaitNineHundredSeconds) {
  add("r1", 1);
  serve_target("r1", 502);
  CloudAudioLoop loop(parts());
  // The delay doubles from 30 to 480; the next step would be 960 and is held at 900, and the
  // seventh failure shows that it stays there. As the clock moves by just the announced delay, a
  // recording that was not yet due would log no failure and break the count of 1.
  for (std::uint64_t delay : {30, 60, 120, 240, 480, 900, 900}) {
    log_.clear();
    loop.upload_pending_recordings();
    EXPECT_EQ(log_.lines("[cloud-audio] upload failed").size(), 1u) << delay;
    EXPECT_TRUE(log_.has("[cloud-audio] upload failed after 0ms, retry in " +
                         std::to_string(delay) + "s: server answered 502"))
        << delay;
    clock_.advance(seconds(delay));
  }
}

TEST_F(CloudAudioLoopTest, DeletesAreSentWhileUploadsWait) {
  add("r1", 1);
  deletes_->queue("gone1");
  service_.on("DELETE", "/api/recordings/gone1", FakeReply::json(204, ""));
  CloudAudioLoop loop(parts());
  // The flush comes before the settings are looked at, so the delete goes out although uploads are
  // off.
  cloud_audio_ = false;
  loop.upload_pending_recordings();
  EXPECT_TRUE(deletes_->read().empty());
  EXPECT_TRUE(log_.has("[cloud-audio] queued delete done"));
  EXPECT_EQ(asked("r1"), 0u);

  cloud_audio_ = true;
  call_running_ = true;
  deletes_->queue("gone2");
  loop.upload_pending_recordings();
  EXPECT_TRUE(deletes_->read().empty()) << "sent during a call as well";
  EXPECT_EQ(asked("r1"), 0u);

  // A failed delete ends the pass before any upload.
  call_running_ = false;
  deletes_->queue("gone3");
  service_.on("DELETE", "/api/recordings/gone3", FakeReply::json(500, "{}"));
  loop.upload_pending_recordings();
  EXPECT_EQ(asked("r1"), 0u);
  service_.on("DELETE", "/api/recordings/gone3", FakeReply::json(204, ""));
  // The clock has not moved since the failed delete, so a queued delete is tried again in the very
  // next pass, and the same pass then goes on to the upload.
  loop.upload_pending_recordings();
  EXPECT_EQ(cloud_of("r1"), "saved");
}

TEST_F(CloudAudioLoopTest, AStopAbandonsAQueuedDeleteInFlightAndKeepsItQueued) {
  // A delete the service never answers, within a limit far beyond any wait
  // of this test: only the stop can end it.
  copies_ = std::make_shared<CloudCopies>(CloudCopyParts{
      deletes_, std::make_shared<UploadRetries>(clock_),
      [] { return std::optional<SecretText>(SecretText(std::string("tok"))); },
      [this] { return service_.base_url(); }, log_.log(), backoff_, std::chrono::minutes(30)});
  deletes_->queue("d1");
  deletes_->queue("d2");
  FakeReply never;
  never.stall = testing::Stall::BeforeHeaders;
  service_.on("DELETE", "/api/recordings/d1", never);
  service_.on("DELETE", "/api/recordings/d2", FakeReply::json(204, ""));
  add("r1", 1);
  // Built after copies_ was replaced, because parts() takes the pointer as it is at this moment.
  CloudAudioParts p = parts();
  // Nothing advances the manual clock in this test, so the usual first wait of 20 s would never
  // end.
  p.first_wait = std::chrono::milliseconds(0);
  CloudAudioLoop loop(std::move(p));
  loop.start();
  // Real time, because the request travels between real threads. The limit serves to fail the test
  // instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + seconds(60);
  while (service_.requests_to("/api/recordings/d1").empty() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(service_.requests_to("/api/recordings/d1").size(), 1u) << "the delete was never sent";

  std::promise<void> stopped;
  // stop() blocks until the loop's thread ends, so it runs on a thread of its own and the test can
  // put a limit on the wait.
  std::thread stopper([&] {
    loop.stop();
    stopped.set_value();
  });
  const bool prompt = stopped.get_future().wait_for(seconds(60)) == std::future_status::ready;
  // Should the stop wait for the delete, the fake lets it end, so the test
  // reports instead of hanging.
  if (!prompt) service_.release_stalled();
  stopper.join();
  EXPECT_TRUE(prompt) << "the stop waited for the delete's own limit";
  EXPECT_EQ(deletes_->read(), (std::vector<std::string>{"d1", "d2"}))
      << "an abandoned delete is not confirmed, and the next is not sent";
  EXPECT_TRUE(service_.requests_to("/api/recordings/d2").empty());
  EXPECT_EQ(asked("r1"), 0u);
  EXPECT_FALSE(log_.has("[cloud-audio] queued delete done"));
}

TEST_F(CloudAudioLoopTest, NotAvailableHoldsEverythingBackForHalfAnHour) {
  add("r1", 1);
  serve_target("r1", 404);
  CloudAudioLoop loop(parts());
  loop.upload_pending_recordings();
  EXPECT_EQ(asked("r1"), 1u);
  deletes_->queue("d1");
  // Forgets the first pass's requests, so the check below sees just those made during the
  // back-off.
  service_.clear_requests();
  // One second short of the 1800 s; the single second added further down ends the back-off.
  clock_.advance(seconds(1799));
  loop.upload_pending_recordings();
  EXPECT_TRUE(service_.requests().empty()) << "neither deletes nor uploads";
  clock_.advance(seconds(1));
  serve_target("r1", 413);
  loop.upload_pending_recordings();
  // The 413 reply is a verdict on this recording, so it is marked and no new back-off or retry
  // follows.
  EXPECT_EQ(cloud_of("r1"), "skipped");
  EXPECT_TRUE(
      log_.has("[cloud-audio] upload skipped, kept on this computer only: server answered 413"));
  EXPECT_EQ(changed_, 0) << "no event for a skip";
}

TEST_F(CloudAudioLoopTest, ARecordingDeletedWhileItUploads) {
  add("here", 1);
  add("both", 2);
  // The user deletes each during its completion request: "here" on this
  // computer only, "both" everywhere (its id is queued by then).
  CloudAudioLoop loop(parts());
  // The loop is waiting for this reply, so the deletion falls exactly between the stored copy and
  // the checks that follow an upload.
  service_.on("POST", "/api/recordings/here/uploaded", [&](const RecordedRequest&) {
    loop.kept_in_account("here");
    fs::remove_all(folder() / "here");
    return FakeReply::json(200, "{}");
  });
  service_.on("POST", "/api/recordings/both/uploaded", [&](const RecordedRequest&) {
    fs::remove_all(folder() / "both");
    deletes_->queue("both");
    return FakeReply::json(200, "{}");
  });
  service_.on("DELETE", "/api/recordings/both", FakeReply::json(204, ""));
  loop.upload_pending_recordings();
  EXPECT_EQ(stored(), (std::vector<std::string>{"/b/here", "/b/both"}));
  EXPECT_TRUE(service_.requests_to("/api/recordings/here").empty()) << "the only copy left is kept";
  // One DELETE, sent by the upload that found the id queued. It also takes the id off the queue,
  // as the next check shows.
  EXPECT_EQ(service_.requests_to("/api/recordings/both").size(), 1u);
  EXPECT_TRUE(deletes_->read().empty());
  EXPECT_FALSE(fs::exists(folder() / "here")) << "\"saved\" is written nowhere";
  // The event is raised for both uploads, even though the copy of "both" was removed again.
  EXPECT_EQ(changed_, 2);
}

TEST_F(CloudAudioLoopTest, TheLoopRunsOnItsClockAndWakes) {
  // Without a token a pass returns before the flush, so no network time gets mixed into the pass
  // times.
  signed_in_ = false;  // each pass ends at once: only its start is seen
  const SteadyTime t0 = clock_.now();
  auto passes = [&] {
    std::lock_guard lock(mu_);
    return pass_times_.size();
  };
  // Wakes raised during the fourth pass: exactly one more, 3 s after it.
  on_pass_ = [&] {
    if (passes() == 4) {
      wake_.notify();
      wake_.notify();
    }
  };
  CloudAudioLoop loop(parts());
  {
    ActivityGroup::Member member(&clock_.group());
    loop.start();
  }
  auto at = [&](std::size_t i) {
    std::lock_guard lock(mu_);
    return std::chrono::duration_cast<seconds>(pass_times_.at(i) - t0).count();
  };
  // The first wait is a plain sleep that ignores the signal. The wake stays pending, so the wait
  // after the pass at 20 s ends at once and the 3 s pause leads to a pass at 23 s.
  wake_.notify();  // during the first 20 s
  ASSERT_TRUE(clock_.run_until([&] { return passes() >= 2; }));
  EXPECT_EQ(at(0), 20);
  EXPECT_EQ(at(1), 23) << "the wake's one extra pass";
  ASSERT_TRUE(clock_.run_until([&] { return passes() >= 3; }));
  // No wake is pending now, so the full interval applies: 23 + 60 = 83.
  EXPECT_EQ(at(2), 83);
  ASSERT_TRUE(clock_.run_until([&] { return passes() >= 6; }));
  EXPECT_EQ(at(3), 143);
  // The fourth pass at 143 s raised two wakes, which merge into one: a pass at 143 + 3 = 146, then
  // the ordinary one at 146 + 60 = 206.
  EXPECT_EQ(at(4), 146);
  EXPECT_EQ(at(5), 206);
  loop.stop();
}

}  // namespace
}  // namespace tv::cloud
