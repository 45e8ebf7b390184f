/*
 * Runs the cloud copy code against a manual clock, a temporary folder and a fake HTTP service, so
 * that delays, queue contents and sent requests can be checked exactly. The first tests call the
 * free functions and the retry table directly, mostly through tables of inputs and expected
 * results. The later ones go through a fixture that builds a new CloudCopies for each call while
 * the queue file, retry table and back-off stay shared. What one delete or flush leaves behind is
 * therefore what the next one finds.
 */
#include "cloud/cloud_copies.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "call/recording_commands.h"
#include "call/recording_files.h"

#include "fake_service/fake_service.h"
#include "net/service_requests.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tv::cloud {
namespace {

using std::chrono::seconds;
using testing::FakeReply;
using testing::FakeService;
using Kind = UploadOutcome::Kind;

// The delay is 30 s shifted left by the failures before this one, with the shift held at 5 and the
// result at 900. The sixth failure gives 30 << 5 = 960, cut to 900; the seventh would shift by 6,
// is held at 5 and gives 900 again.
TEST(UploadRetries, DelaysDoubleUpToTheCapOnTheMonotonicClock) {
  ManualClock clock;
  UploadRetries retries(clock);
  EXPECT_TRUE(retries.is_due("r1")) << "never failed";
  std::vector<std::uint64_t> delays;
  // The clock stands still during the loop, and schedule() overwrites the deadline instead of
  // adding to it. The last call thus leaves r1 due 900 s from now, not after the sum of the seven
  // delays.
  for (int i = 0; i < 7; ++i) delays.push_back(retries.schedule("r1"));
  EXPECT_EQ(delays, (std::vector<std::uint64_t>{30, 60, 120, 240, 480, 900, 900}));
  EXPECT_FALSE(retries.is_due("r1"));
  clock.advance(seconds(899));
  EXPECT_FALSE(retries.is_due("r1"));
  clock.advance(seconds(1));
  EXPECT_TRUE(retries.is_due("r1")) << "the next attempt time itself counts as reached";

  // A success (or a deletion) forgets the failures: due at once, 30 s again.
  retries.clear("r1");
  // clear() erases the whole entry, the count as well as the deadline, which is why the next
  // schedule() starts from 30 s and not from the cap.
  EXPECT_TRUE(retries.is_due("r1"));
  EXPECT_EQ(retries.schedule("r1"), 30u);
  EXPECT_FALSE(retries.is_due("r1"));
  clock.advance(seconds(29));
  EXPECT_FALSE(retries.is_due("r1"));
  // is_due() looks the id up without inserting it, so asking about an unknown recording leaves no
  // entry behind.
  EXPECT_TRUE(retries.is_due("other")) << "each recording has its own schedule";
  clock.advance(seconds(1));
  EXPECT_TRUE(retries.is_due("r1"));

  // The wall clock jumping back does not move a monotonic deadline.
  EXPECT_EQ(retries.schedule("r2"), 30u);
  clock.set_system_now(SystemTime{});
  EXPECT_FALSE(retries.is_due("r2"));
}

// cloud_error_text only translates the error and starts nothing. The back-off has to be started by
// whoever receives the outcome, a step this test takes itself.
TEST(UploadOutcomes, NotAvailableStartsTheHalfHourBackOff) {
  // What the upload pass does with the outcome: the feature waits 1,800 s.
  ManualClock clock;
  BackoffSlot backoff(clock);
  const UploadOutcome outcome = cloud_error_text(cloud_error::not_available());
  ASSERT_EQ(outcome, UploadOutcome::not_available());
  if (outcome.kind == Kind::NotAvailable) start_cloud_backoff(backoff);
  EXPECT_TRUE(cloud_backoff_active(backoff));
  // One second short of 1,800 the feature still waits; at exactly 1,800 the back-off is over, the
  // same boundary rule as for an upload's next attempt.
  clock.advance(seconds(1799));
  EXPECT_TRUE(cloud_backoff_active(backoff));
  clock.advance(seconds(1));
  EXPECT_FALSE(cloud_backoff_active(backoff));
}

// Server answers share one error code, so the status decides: 400, 413 and 422 mean the same file
// would be refused again and skip it for good, while 409, 429 and 500 leave it to a later try.
// UploadOutcome compares all its fields, so the reason text must match as well as the kind.
TEST(UploadOutcomes, CloudErrorTable) {
  struct Case {
    Error error;
    UploadOutcome outcome;
  } cases[] = {
      {cloud_error::not_available(), UploadOutcome::not_available()},
      {cloud_error::signed_out(), UploadOutcome::signed_out()},
      {cloud_error::server_answered(400), UploadOutcome::skipped("server answered 400")},
      {cloud_error::server_answered(413), UploadOutcome::skipped("server answered 413")},
      {cloud_error::server_answered(422), UploadOutcome::skipped("server answered 422")},
      {cloud_error::server_answered(429), UploadOutcome::retry_later("server answered 429")},
      {cloud_error::server_answered(409), UploadOutcome::retry_later("server answered 409")},
      {cloud_error::server_answered(500), UploadOutcome::retry_later("server answered 500")},
      {cloud_error::network("Timeout was reached"),
       UploadOutcome::retry_later("network: Timeout was reached")},
      {cloud_error::unexpected("syntax error"),
       UploadOutcome::retry_later("unexpected answer: syntax error")},
  };
  for (const auto& c : cases) EXPECT_EQ(cloud_error_text(c.error), c.outcome) << c.error.message;
}

// The type is decided by the ending alone, after lowering ASCII letters. A bare ".wav" therefore
// counts although it has no stem, while "x.wav " fails because of the space after the ending.
TEST(UploadCandidates, ContentTypeTable) {
  struct Case {
    const char* name;
    std::optional<std::string_view> type;
  } cases[] = {
      {"recording.wav", "audio/wav"}, {"CALL.M4A", "audio/mp4"},
      {"a.Wav", "audio/wav"},         {".wav", "audio/wav"},
      {"x.mp4", std::nullopt},        {"x.ogg", std::nullopt},
      {"wav", std::nullopt},          {"wav.", std::nullopt},
      {"a.wa", std::nullopt},         {"", std::nullopt},
      {"x.wav ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(recording_content_type(c.name), c.type) << c.name;
}

// Each refused row starts from the accepted recording and changes one thing, so a refusal can be
// put down to that one condition. A new condition in is_upload_candidate needs a row here and a
// value in `good` that meets it.
TEST(UploadCandidates, FilterTable) {
  const LocalRecording good{[] {
                              RecordingMeta m;
                              m.id = "r1";
                              m.status = "ready";
                              m.file = "recording.wav";
                              return m;
                            }(),
                            "/x/r1", true};
  struct Case {
    const char* what;
    void (*change)(LocalRecording&);
  } refused[] = {
      {"still recording", [](LocalRecording& r) { r.meta.status = "processing"; }},
      {"status in capitals", [](LocalRecording& r) { r.meta.status = "Ready"; }},
      {"no audio file", [](LocalRecording& r) { r.audio_present = false; }},
      {"saved already", [](LocalRecording& r) { r.meta.cloud = "saved"; }},
      {"skipped before", [](LocalRecording& r) { r.meta.cloud = "skipped"; }},
      {"no file", [](LocalRecording& r) { r.meta.file.reset(); }},
      {"an ogg file", [](LocalRecording& r) { r.meta.file = "call.ogg"; }},
      {"a long id", [](LocalRecording& r) { r.meta.id = std::string(65, 'a'); }},
      {"a space in the id", [](LocalRecording& r) { r.meta.id = "r 1"; }},
      {"a dot in the id", [](LocalRecording& r) { r.meta.id = "r.1"; }},
      {"queued for deletion", [](LocalRecording& r) { r.meta.id = "q1"; }},
  };
  // "q1" is what the last refused row collides with. "R1" differs from the good id "r1" in letter
  // case alone and must not block it.
  const std::vector<std::string> queued{"q1", "R1"};
  EXPECT_TRUE(is_upload_candidate(queued, good)) << "ids compare byte for byte";
  LocalRecording m4a = good;
  m4a.meta.file = "x.M4A";
  // 64 characters is the longest id accepted; the refused table holds the other side of the limit
  // with 65.
  m4a.meta.id = std::string(64, 'z');
  EXPECT_TRUE(is_upload_candidate(queued, m4a));
  for (const auto& c : refused) {
    LocalRecording r = good;
    c.change(r);
    EXPECT_FALSE(is_upload_candidate(queued, r)) << c.what;
  }
}

// local_recordings examines the directory entry itself through symlink_status. With a check that
// followed links, the "linked" case would count as audio, and a file outside the recording's
// folder could pass for the recording.
TEST(UploadCandidates, ALinkInTheAudioFilesPlaceIsNoAudio) {
  testing::TempDir tmp;
  const auto recordings = tmp.path() / "recordings";
  testing::write_text(tmp.path() / "secret.txt", "secret");
  struct Case {
    const char* id;
    void (*plant)(const std::filesystem::path& audio);
    bool present;
  } cases[] = {
      {"plain", [](const std::filesystem::path& a) { testing::write_text(a, "RIFF"); }, true},
      {"linked",
       [](const std::filesystem::path& a) {
         // Resolved from recordings/linked, this target is the secret.txt written above, a real
         // regular file. The case thus fails for being a link, not for lacking a target.
         std::filesystem::create_symlink("../../secret.txt", a);
       },
       false},
      {"dangling",
       [](const std::filesystem::path& a) { std::filesystem::create_symlink("nowhere.wav", a); },
       false},
      {"missing", [](const std::filesystem::path&) {}, false},
  };
  for (const auto& c : cases) {
    RecordingMeta m;
    m.id = c.id;
    m.status = "ready";
    m.file = "recording.wav";
    std::filesystem::create_directories(recordings / c.id);
    ASSERT_TRUE(call::write_recording_meta(recordings / c.id, m).ok());
    c.plant(recordings / c.id / "recording.wav");
  }
  const call::RecordingCommands commands(recordings, nullptr);
  const auto found = local_recordings(commands);
  // Recordings without usable audio are still listed, with audio_present false; leaving them out
  // is the task of is_upload_candidate.
  ASSERT_EQ(found.size(), std::size(cases));
  for (const auto& c : cases) {
    const auto it = std::find_if(found.begin(), found.end(),
                                 [&](const LocalRecording& r) { return r.meta.id == c.id; });
    ASSERT_NE(it, found.end()) << c.id;
    EXPECT_EQ(it->audio_present, c.present) << c.id;
  }
}

// 404 counts as success because the copy being gone is what a delete is after. This also makes it
// harmless to send a delete again when an earlier confirmation was not written to the queue file.
TEST(CloudDeleteRequest, StatusTableAndOneEncodedSegment) {
  FakeService fake;
  struct Case {
    int status;
    bool ok;
    ErrorCode code;
    const char* text;
  } cases[] = {
      {200, true, {}, ""},
      {204, true, {}, ""},
      {404, true, {}, ""},
      {401, false, ErrorCode::SignedOut, "signed out"},
      {503, false, ErrorCode::CloudNotAvailable, "not available on the server yet"},
      {500, false, ErrorCode::ServerAnswered, "server answered 500"},
      {409, false, ErrorCode::ServerAnswered, "server answered 409"},
  };
  for (const auto& c : cases) {
    fake.on("DELETE", "/api/recordings/r1", FakeReply::json(c.status, "{}"));
    auto done = request_cloud_delete(fake.base_url(), "tok", "r1");
    // Fatal on a mismatch, because the lines below read the error of a result that must have
    // failed.
    ASSERT_EQ(done.ok(), c.ok) << c.status;
    if (c.ok) continue;
    EXPECT_EQ(done.code(), c.code) << c.status;
    EXPECT_EQ(done.error(), c.text);
  }
  const auto sent = fake.requests_to("/api/recordings/r1");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(sent[0].header("X-Client"), "desktop");
  EXPECT_TRUE(sent[0].body.empty());

  // An id from an edited queue file reaches this path and no other.
  fake.clear_requests();
  (void)request_cloud_delete(fake.base_url(), "tok", "../../api/auth/me?x=a.b");
  const auto all = fake.requests();
  ASSERT_EQ(all.size(), 1u);
  // Slashes, the question mark and the equals sign are escaped, so the id can add neither a path
  // segment nor a query. The dots are escaped too, since plain ".." segments may be collapsed on
  // the way and lead to another path.
  EXPECT_EQ(all[0].target, "/api/recordings/%2E%2E%2F%2E%2E%2Fapi%2Fauth%2Fme%3Fx%3Da%2Eb");

  // The port outlives the service that held it, which ends with the inner scope. With no service
  // there to give an HTTP status, the failure must come out as Network.
  int closed_port = 0;
  {
    FakeService gone;
    closed_port = gone.port();
  }
  auto unreachable =
      request_cloud_delete("http://127.0.0.1:" + std::to_string(closed_port), "tok", "r1");
  ASSERT_FALSE(unreachable.ok());
  EXPECT_EQ(unreachable.code(), ErrorCode::Network);
  // Only the prefix is compared, as the rest of the text comes from the transport.
  EXPECT_TRUE(unreachable.error().starts_with("network: ")) << unreachable.error();
}

// Holds the state that outlasts a single CloudCopies: the queue file, the retry table, the
// back-off, the sign-in token and the log lines.
class DeleteCloudCopyTest : public ::testing::Test {
 protected:
  // The returned object shares the fixture's queue, retries and back-off, and its callbacks read
  // token_ and the service address when called. A test can therefore change token_ between calls,
  // but the object must not outlive the fixture.
  CloudCopies copies(std::chrono::milliseconds limit = kCloudDeleteLimit) {
    return CloudCopies(CloudCopyParts{queue_, retries_,
                                      [this]() -> std::optional<SecretText> {
                                        if (!token_) return std::nullopt;
                                        return SecretText(*token_);
                                      },
                                      [this] { return fake_.base_url(); }, log_.log(), backoff_,
                                      limit});
  }

  testing::TempDir tmp_;
  FakeService fake_;
  // Declared before retries_ and backoff_, which are built from it: UploadRetries keeps a
  // reference, so the clock has to be created first and destroyed last. For the same reason tmp_
  // comes before queue_, whose path lies inside it.
  ManualClock clock_;
  std::shared_ptr<CloudDeleteQueue> queue_ =
      std::make_shared<CloudDeleteQueue>(tmp_ / "cloud-audio-deletes.json");
  std::shared_ptr<UploadRetries> retries_ = std::make_shared<UploadRetries>(clock_);
  std::shared_ptr<BackoffSlot> backoff_ = std::make_shared<BackoffSlot>(clock_);
  std::optional<std::string> token_ = "tok";
  testing::LogLines log_;
};

// The id is queued before the request goes out and unqueued after the confirmation. "older" shows
// that a confirmed delete takes its own id off and leaves the others waiting.
TEST_F(DeleteCloudCopyTest, AConfirmedDeleteLeavesTheQueueAndForgetsTheRetries) {
  fake_.on("DELETE", "/api/recordings/r1", FakeReply::json(204, ""));
  queue_->queue("older");
  (void)retries_->schedule("r1");
  copies().delete_cloud_copy("r1");
  EXPECT_EQ(fake_.requests_to("/api/recordings/r1").size(), 1u);
  EXPECT_EQ(queue_->read(), std::vector<std::string>{"older"});
  // The clock has not moved since schedule() set r1 30 s ahead, so r1 can be due only because its
  // entry was cleared.
  EXPECT_TRUE(retries_->is_due("r1"));
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"[cloud-audio] deleted from the account"});
}

TEST_F(DeleteCloudCopyTest, FailuresAndNoSignInKeepTheIdQueued) {
  fake_.on("DELETE", "/api/recordings/r1", FakeReply::json(500, "{}"));
  fake_.on("DELETE", "/api/recordings/r2", FakeReply::json(503, "{}"));
  copies().delete_cloud_copy("r1");
  copies().delete_cloud_copy("r2");
  // r1 is in the queue already; queueing it again neither doubles it nor moves it behind r2.
  copies().delete_cloud_copy("r1");
  EXPECT_EQ(queue_->read(), (std::vector<std::string>{"r1", "r2"})) << "queued once each";
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                              "[cloud-audio] delete queued (server answered 500)",
                              "[cloud-audio] delete queued (not available on the server yet)",
                              "[cloud-audio] delete queued (server answered 500)"}));

  log_.clear();
  fake_.clear_requests();
  // Without a token the delete returns after queueing and before any request, so r3 waits in the
  // file for a later pass.
  token_.reset();
  copies().delete_cloud_copy("r3");
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_EQ(queue_->read(), (std::vector<std::string>{"r1", "r2", "r3"}));
  EXPECT_TRUE(log_.lines().empty()) << "no sign-in is not logged";
}

// A timeout has its own log text instead of the error's message. The id was queued before the
// request began, so giving up needs no further write to keep it.
TEST_F(DeleteCloudCopyTest, ASlowServiceIsGivenUpAtTheLimit) {
  FakeReply slow = FakeReply::json(204, "");
  slow.stall = testing::Stall::BeforeHeaders;
  fake_.on("DELETE", "/api/recordings/r1", slow);
  copies(std::chrono::milliseconds(300)).delete_cloud_copy("r1");
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"[cloud-audio] delete queued (timed out)"});
  EXPECT_EQ(queue_->read(), std::vector<std::string>{"r1"});
  // Released after the checks, so the held reply cannot have confirmed the delete.
  fake_.release_stalled();
}

// The name rule is tested before anything is queued, so these ids, among them one with a dot, one
// with a slash, one of 65 characters and one with non-ASCII bytes, leave no trace at all.
TEST_F(DeleteCloudCopyTest, AnIdThatFailsTheNameRuleIsIgnoredCompletely) {
  for (const std::string& id :
       std::vector<std::string>{"a.b", "a/b", "", std::string(65, 'x'), "caf\xC3\xA9"}) {
    copies().delete_cloud_copy(id);
  }
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(queue_->path())) << "the queue file is never written";
  EXPECT_TRUE(log_.lines().empty());
}

// q1 is confirmed by its 404, q2 fails, and the flush returns without trying q3, which keeps the
// file order for the next pass.
TEST_F(DeleteCloudCopyTest, FlushSendsInFileOrderAndStopsAtTheFirstFailure) {
  fake_.on("DELETE", "/api/recordings/q1", FakeReply::json(404, "{}"));
  fake_.on("DELETE", "/api/recordings/q2", FakeReply::json(500, "{}"));
  for (const char* id : {"q1", "q2", "q3"}) queue_->queue(id);
  EXPECT_FALSE(copies().flush_cloud_deletes(fake_.base_url(), "tok"));
  // One confirmed id is far below the batch size, so q1 is gone from the file only because the
  // flush writes its confirmed ids before returning on a failure.
  EXPECT_EQ(queue_->read(), (std::vector<std::string>{"q2", "q3"}));
  EXPECT_EQ(fake_.requests_to("/api/recordings/q3").size(), 0u);
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"[cloud-audio] queued delete done"})
      << "nothing is logged for the failure";
  // A 500 ends the pass but does not pause the feature; of the failures, not available alone
  // starts the back-off.
  EXPECT_FALSE(cloud_backoff_active(*backoff_));

  fake_.on("DELETE", "/api/recordings/q2", FakeReply::json(503, "{}"));
  // This pass begins at q2, since q1 has left the file, and meets the 503 at once.
  EXPECT_FALSE(copies().flush_cloud_deletes(fake_.base_url(), "tok"));
  EXPECT_TRUE(cloud_backoff_active(*backoff_)) << "not available starts the half hour";
  clock_.advance(seconds(1800));
  EXPECT_FALSE(cloud_backoff_active(*backoff_));

  fake_.on("DELETE", "/api/recordings/q2", FakeReply::json(200, "{}"));
  fake_.on("DELETE", "/api/recordings/q3", FakeReply::json(200, "{}"));
  EXPECT_TRUE(copies().flush_cloud_deletes(fake_.base_url(), "tok"));
  EXPECT_TRUE(queue_->read().empty());
  EXPECT_TRUE(copies().flush_cloud_deletes(fake_.base_url(), "tok")) << "nothing queued";
}

// A long queue is worked through with the file rewritten in batches: the
// renames of the queue file (each write ends in one) stay a handful for two
// thousand deletes, instead of one per delete.
TEST_F(DeleteCloudCopyTest, ALongQueueIsRewrittenInBatchesNotAfterEachDelete) {
  // The batch is the larger of 32 and 2000 / 8 = 250, so the loop writes the file after every 250
  // confirmed deletes, eight times in all.
  constexpr int kQueued = 2000;
  std::vector<std::string> ids;
  for (int i = 0; i < kQueued; ++i) ids.push_back("rec-" + std::to_string(i));
  // Saved in one go and before the watch is added, so that filling the queue does not count among
  // the writes.
  save_cloud_deletes(queue_->path(), ids);
  fake_.otherwise([](const testing::RecordedRequest&) { return FakeReply::json(204, ""); });

  // Non-blocking, so that read() fails once the events are used up and ends the loop below. The
  // flush has returned by then, so its events are already waiting.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The temporary file's creation between two renames keeps the kernel from
  // folding identical rename events into one.
  ASSERT_GE(
      ::inotify_add_watch(watch, queue_->path().parent_path().c_str(), IN_MOVED_TO | IN_CREATE), 0);
  EXPECT_TRUE(copies().flush_cloud_deletes(fake_.base_url(), "tok"));
  std::size_t writes = 0;
  alignas(struct inotify_event) char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(watch, buf, sizeof buf);
    if (n <= 0) break;
    // Events vary in size: a fixed header followed by `len` bytes of name. The step must add both,
    // or the next event would be read from the middle of a name.
    for (char* at = buf; at < buf + n;) {
      const auto* ev = reinterpret_cast<const struct inotify_event*>(at);
      // Creations are watched too but not counted; a rename onto the queue file's own name is what
      // marks one finished write.
      if ((ev->mask & IN_MOVED_TO) && ev->len > 0 &&
          std::string_view(ev->name) == kCloudDeletesFileName)
        ++writes;
      at += sizeof(struct inotify_event) + ev->len;
    }
  }
  ::close(watch);

  EXPECT_EQ(fake_.requests().size(), static_cast<std::size_t>(kQueued));
  EXPECT_EQ(testing::read_text(queue_->path()), "[]");
  EXPECT_GE(writes, 2u) << "a batch is written before the end";
  // Eight batches are expected, plus possibly the closing write; the bound leaves some room and
  // still fails by far if each delete rewrote the file.
  EXPECT_LE(writes, 12u) << "the file was rewritten " << writes << " times";
  RecordProperty("queue_file_writes", std::to_string(writes));
}

// The file is written as text to stand for an edited queue. Bad ids join the confirmed ones
// without a request, so ".." at the front does not hold up ok1 behind it, and the pass still ends
// with true.
TEST_F(DeleteCloudCopyTest, FlushTakesIdsThatFailTheNameRuleOffTheQueueUnsent) {
  testing::write_text(queue_->path(), R"(["..","ok1","a/b?c",""])");
  fake_.on("DELETE", "/api/recordings/ok1", FakeReply::json(204, ""));
  EXPECT_TRUE(copies().flush_cloud_deletes(fake_.base_url(), "tok"));
  const auto sent = fake_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/api/recordings/ok1");
  EXPECT_EQ(testing::read_text(queue_->path()), "[]");
}

}  // namespace
}  // namespace tv::cloud
