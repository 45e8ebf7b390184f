/*
 * Tests the transcription job and its page commands at three levels: plain functions on names,
 * sizes, replies and byte counts, whole uploads against a fake service, and saved calls on a
 * manual clock. The fixture builds the job's parts from its own members, so a test changes a
 * member to change what the job sees. Replies and dialog answers are set up before the command
 * that uses them. Events and log lines are collected as strings, and most tests compare those as
 * well as the returned value.
 */
#include "cloud/file_transcription.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "bridge/page_values.h"
#include "call/recording_commands.h"
#include "call/recording_files.h"
#include "fake_service/fake_service.h"
#include "history/history_service.h"
#include "history/history_store.h"
#include "port/page_bridge.h"
#include "port/testing/scripted_file_dialogs.h"
#include "runtime/clock.h"
#include "runtime/strict_json.h"
#include "support/temp_dir.h"
#include "support/x_session.h"

namespace tv::cloud {
namespace {

using namespace std::chrono_literals;
using testing::FakeReply;
using testing::FakeService;
using testing::TempDir;

// ---------------------------------------------------------------------------
// The checks and texts.

TEST(FileUploadChecks, TypeAndSizeInThatOrder) {
  // The text names seven kinds, while the table below accepts ten extensions: mpga, mpeg and oga
  // are taken without being mentioned.
  const std::string list = "MP3, M4A, WAV, MP4, OGG, OPUS or WEBM";
  const std::string untold = "Talvoruna can't tell what kind of file that is. Use " + list + ".";
  // An empty error selects the success branch of the loop; prepared is compared in that branch and
  // ignored in the other.
  struct Case {
    std::string name;
    std::uint64_t size;
    std::string error;  // empty: accepted
    PreparedUpload prepared;
  };
  // The opus and oga rows keep their extension but are sent under an .ogg name, and just the last
  // part is replaced: "field.take.OGA" becomes "field.take.ogg". The size limit is inclusive:
  // 1,073,741,824 bytes pass and one more is refused, shown as 1.0 GB because of rounding.
  const std::vector<Case> cases = {
      {"Song.MP3", 10, "", {"mp3", "Song.MP3", "audio/mpeg"}},
      {"memo.opus", 10, "", {"opus", "memo.ogg", "audio/ogg"}},
      {"field.take.OGA", 10, "", {"oga", "field.take.ogg", "audio/ogg"}},
      {"a.mpga", 1, "", {"mpga", "a.mpga", "audio/mpeg"}},
      {"a.mpeg", 1, "", {"mpeg", "a.mpeg", "audio/mpeg"}},
      {"a.m4a", 1, "", {"m4a", "a.m4a", "audio/mp4"}},
      {"a.mp4", 1, "", {"mp4", "a.mp4", "video/mp4"}},
      {"a.wav", 1, "", {"wav", "a.wav", "audio/wav"}},
      {"a.ogg", 1, "", {"ogg", "a.ogg", "audio/ogg"}},
      {"a.webm", 1, "", {"webm", "a.webm", "audio/webm"}},
      {"noext", 10, untold, {}},
      {".mp3", 10, untold, {}},
      {"trailing.", 10, untold, {}},
      {"report.DOCX", 10, "Talvoruna can't transcribe .docx files. Use " + list + ".", {}},
      // The type comes first: an empty file of an unknown type gets the type text.
      {"report.DOCX", 0, "Talvoruna can't transcribe .docx files. Use " + list + ".", {}},
      {"clip.WEBMVIDEO", 1, "Talvoruna can't transcribe .webmvideo files. Use " + list + ".", {}},
      {"a.mp3", 0, "That file is empty.", {}},
      {"a.mp3", 1'073'741'824, "", {"mp3", "a.mp3", "audio/mpeg"}},
      {"a.mp3", 1'073'741'825, "This file is 1.0 GB. The limit is 1 GB.", {}},
      {"a.mp3", 1'610'612'736, "This file is 1.5 GB. The limit is 1 GB.", {}},
  };
  for (const auto& c : cases) {
    // The size is part of the trace because "a.mp3" stands in four rows.
    SCOPED_TRACE(c.name + " " + std::to_string(c.size));
    auto got = prepare_file_upload(c.name, c.size);
    if (c.error.empty()) {
      // ASSERT rather than EXPECT: the next line dereferences the result, which is valid only on
      // success.
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.prepared);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(FileUploadChecks, NamesAndExtensions) {
  // The extension is cut to eight characters here, while the refusal text in the test above shows
  // ".webmvideo" in full.
  EXPECT_EQ(file_extension_lower("clip.WEBMVIDEO"), "webmvide");
  EXPECT_EQ(file_extension_lower("noext"), "");
  // A leading dot still yields an extension here, although the upload check refuses a file named
  // just ".mp3". The two functions answer different questions, so a change to one must not be
  // assumed in the other.
  EXPECT_EQ(file_extension_lower(".mp3"), "mp3");
  EXPECT_EQ(file_extension_lower("Notes.TXT"), "txt");
  EXPECT_EQ(file_name_of("/a/b/Talk.MP3"), "Talk.MP3");
  // A path without a usable last part gives an empty name, not an error; ".." counts as such a
  // path.
  EXPECT_EQ(file_name_of("/"), "");
  EXPECT_EQ(file_name_of("/a/.."), "");
  // The invalid byte 0xFF becomes the three bytes of U+FFFD, so the name can be put into JSON.
  EXPECT_EQ(file_name_of(std::string("/a/bad\xff.mp3")), "bad\xEF\xBF\xBD.mp3");
}

TEST(FileUploadChecks, StatusTexts) {
  // The body may be JSON, something else or empty; text is what the user should read in each case.
  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  // A detail is passed on as it stands, outer spaces included. When the body gives no usable text
  // the status decides: 401, 413 and 429 have their own texts, the 500 and 502 rows blame the
  // server, and the 400 and 404 rows blame the file.
  const std::vector<Case> cases = {
      {401, R"({"detail":"Token expired"})", "Token expired"},
      {401, "", "You're signed out. Sign in to Talvoruna and try again."},
      {413, R"({"detail":"  too large  "})", "  too large  "},
      {413, "<html>", "This file is too big. The limit is 1 GB."},
      {429, "", "Too many transcriptions at once. Wait a minute and try again."},
      // A blank message decides: no fallback to detail.
      {500, R"({"success":false,"error":{"message":"   "},"detail":"boom"})",
       "Talvoruna's server had a problem (500). Try again in a minute."},
      {500, R"({"success":false,"error":{"code":"x","message":"Quota"}})", "Quota"},
      // Without `success` the body is not an error response: only detail counts.
      {400, R"({"error":{"message":"ignored"},"detail":"Bad file"})", "Bad file"},
      {400, R"({"error":{"message":"ignored"}})", "Talvoruna couldn't transcribe this file (400)."},
      {500, R"({"success":false,"error":null,"detail":"from detail"})", "from detail"},
      {502, "<html>Bad gateway</html>",
       "Talvoruna's server had a problem (502). Try again in a minute."},
      {404, "", "Talvoruna couldn't transcribe this file (404)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    EXPECT_EQ(transcribe_status_text(c.status, c.body), c.text);
  }
}

// The events a body of `total` bytes sends when read in full pieces.
std::vector<UploadProgress> progress_of(std::uint64_t total) {
  // The rule sees the size of each piece and answers with an event only when one is due, so the
  // result can be shorter than the number of pieces.
  UploadProgressRule rule(total);
  std::vector<UploadProgress> out;
  for (std::uint64_t sent = 0; sent < total;) {
    // The last piece is whatever is left: 1,000,000 bytes are three pieces of 262,144 and one of
    // 213,568.
    const std::uint64_t n = std::min<std::uint64_t>(kUploadPieceBytes, total - sent);
    sent += n;
    if (auto e = rule.add(n)) out.push_back(*e);
  }
  return out;
}

TEST(FileUploadChecks, ProgressRule) {
  // A body smaller than one piece still reports once, at its end.
  EXPECT_EQ(progress_of(50), (std::vector<UploadProgress>{{50, 50}}));
  EXPECT_EQ(progress_of(1'000'000), (std::vector<UploadProgress>{{262'144, 1'000'000},
                                                                 {524'288, 1'000'000},
                                                                 {786'432, 1'000'000},
                                                                 {1'000'000, 1'000'000}}));
  // Ten mebibytes are 40 pieces of 2.5 percent each, so every piece moves the percentage and sends
  // an event.
  const auto ten_mib = progress_of(10 * 1'048'576);
  ASSERT_EQ(ten_mib.size(), 40u);
  EXPECT_EQ(ten_mib.back().sent, 10u * 1'048'576);
  // One gibibyte is 4,096 pieces, or 40.96 for each percent. The first event therefore comes with
  // piece 41, and the whole upload sends 100 events instead of 4,096.
  const auto gib = progress_of(1'073'741'824);
  ASSERT_EQ(gib.size(), 100u);
  EXPECT_EQ(gib.front().sent, 41u * kUploadPieceBytes);
  EXPECT_EQ(gib.back().sent, 1'073'741'824u);
}

TEST(FileUploadChecks, ResultJsonIsExact) {
  FileTranscriptionResult r;
  r.id = "h1";
  r.file_name = "memo.mp3";
  r.text = "hi \"you\"";
  r.duration_secs = 12.5;
  // The comparison is on the text, so the order of the keys counts too.
  EXPECT_EQ(json::dump_compact(bridge::PageValue<FileTranscriptionResult>::to_json(r)),
            R"({"id":"h1","file_name":"memo.mp3","text":"hi \"you\"","duration_secs":12.5})");
  // Absent values must appear as null; the keys are not dropped.
  r.id.reset();
  r.duration_secs.reset();
  EXPECT_EQ(json::dump_compact(bridge::PageValue<FileTranscriptionResult>::to_json(r)),
            R"({"id":null,"file_name":"memo.mp3","text":"hi \"you\"","duration_secs":null})");
}

// ---------------------------------------------------------------------------
// The job against the fake service.

class Events final : public port::PageEvents {
 public:
  // A broadcast is kept under the label "*", so one list shows both what was sent and to whom, in
  // the order it was sent.
  void emit_all(const port::EventMessage& m) override { keep("*", m); }
  void emit_to(const std::string& label, const port::EventMessage& m) override { keep(label, m); }
  // Channel messages are dropped; the tests here look at events only.
  void channel_send(const std::string&, std::uint64_t, const std::string&) override {}
  std::vector<std::string> seen() {
    // A copy is returned under the lock, since an upload on another thread may still be adding
    // events.
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void keep(const std::string& label, const port::EventMessage& m) {
    std::lock_guard lock(mu_);
    // The line is label, event and payload with single spaces between them; the prefix tests below
    // depend on this form.
    seen_.push_back(label + " " + m.event() + " " + m.payload_json());
  }
  std::mutex mu_;
  std::vector<std::string> seen_;
};

// The duration is given as JSON text, so "61.5" becomes a number in the reply. An empty one leaves
// the key out altogether.
std::string ok_reply(std::string_view transcript, std::string_view duration = "") {
  nlohmann::json data = {{"transcript", transcript}};
  if (!duration.empty()) data["duration"] = nlohmann::json::parse(duration);
  return nlohmann::json{{"success", true}, {"data", data}}.dump();
}

// A new fixture is built for each test, so its folder, service, log and history start fresh.
class FileTranscriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two extra slashes are deliberate: the request must still arrive at "/api/transcribe", so
    // the job has to cope with an address that ends in slashes.
    settings_.api_url = service_.base_url() + "//";
    settings_.language = "de";
    settings_.custom_words = {"Talvoruna", "Acme"};
    history_ = std::make_shared<HistoryService>(dir_ / "history", real_clock());
    std::filesystem::create_directories(dir_ / "history");
    std::filesystem::create_directories(dir_ / "recordings");
    recordings_ = std::make_shared<call::RecordingCommands>(dir_ / "recordings", nullptr);
  }

  // The token, the settings and the progress hook are read when the job calls back, so a test may
  // change them after building the job. total_timeout_ is copied here and must be set before. The
  // clock is kept by address and must outlive the job.
  FileTranscriptionParts parts(const Clock& clock = real_clock()) {
    FileTranscriptionParts p;
    p.load_token = [this]() -> Result<std::optional<SecretText>> {
      if (!token_) return std::optional<SecretText>{};
      return std::optional<SecretText>(SecretText(*token_));
    };
    p.load_settings = [this] {
      std::lock_guard lock(mu_);
      return settings_;
    };
    // The event is recorded before the hook runs, so an event whose hook cancels the upload is
    // still in the list.
    p.progress = [this](const UploadProgress& e) {
      events_->emit_to("dashboard", bridge::event_message(kUploadProgressEvent, e));
      if (on_progress_) on_progress_(e);
    };
    p.log = [this](std::string_view l) {
      // Some tests run the command on another thread, so the log is guarded by mu_ here and in
      // log().
      std::lock_guard lock(mu_);
      log_.emplace_back(l);
    };
    p.clock = &clock;
    p.total_timeout = total_timeout_;
    return p;
  }

  std::filesystem::path file_of(const std::string& name, std::size_t size) {
    const auto path = dir_ / name;
    std::ofstream out(path, std::ios::binary);
    // The bytes follow a pattern, 0, 7, 14 and so on modulo 256, so that a comparison can notice
    // lost or shifted data. It is not real audio: the checks before the upload look at the name
    // and the size.
    std::string chunk(65'536, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 7);
    for (std::size_t left = size; left > 0;) {
      const std::size_t n = std::min(left, chunk.size());
      out.write(chunk.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    // The stream closes as the function returns, so the file has its full size before the caller
    // uses it.
    return path;
  }

  std::vector<std::string> log() {
    std::lock_guard lock(mu_);
    return log_;
  }

  std::function<port::FileDialogs*()> dialogs() {
    return [this]() -> port::FileDialogs* { return &dialogs_; };
  }

  port::testing::ScriptedFileDialogs dialogs_;
  std::shared_ptr<MainRunner> main_ = std::make_shared<InlineRunner>();
  // Declared before the history and the recordings: members are destroyed in reverse order, so
  // both are gone before the folder is.
  TempDir dir_;
  FakeService service_;
  // Guards settings_ and log_ in the callbacks.
  std::mutex mu_;
  Settings settings_;
  // Emptied by a test that needs a signed-out user.
  std::optional<std::string> token_ = "tok-1";
  std::optional<std::chrono::milliseconds> total_timeout_;
  // Runs inside the upload, which lets a test cancel it or change the file at a known point.
  std::function<void(const UploadProgress&)> on_progress_;
  std::shared_ptr<Events> events_ = std::make_shared<Events>();
  std::vector<std::string> log_;
  std::shared_ptr<HistoryService> history_;
  std::shared_ptr<call::RecordingCommands> recordings_;
};

// Follows one upload from end to end: the request on the wire, the progress, the history entry and
// the log.
TEST_F(FileTranscriptionTest, TenMebibytesStreamToTheServiceWithProgressForTheDashboard) {
  service_.on("POST", "/api/transcribe", FakeReply::json(200, ok_reply("Hallo Welt", "61.5")));
  const auto path = file_of("Talk.MP3", 10 * 1'048'576);
  auto jobs = std::make_shared<FileTranscriptions>(parts());
  FileTranscriptionSubsystem commands(jobs, history_, recordings_, events_, dialogs(), main_);

  // Goes through the page command rather than the job, because the history entry and its event are
  // made there.
  auto result = commands.transcribe_file(path.string());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->file_name, "Talk.MP3");
  EXPECT_EQ(result->text, "Hallo Welt");
  EXPECT_EQ(result->duration_secs, 61.5);
  ASSERT_TRUE(result->id);

  const auto requests = service_.requests_to("/api/transcribe");
  ASSERT_EQ(requests.size(), 1u);
  const auto& req = requests[0];
  EXPECT_EQ(req.header("Authorization"), "Bearer tok-1");
  // A sized body: the form's whole length announced up front (the fake read
  // exactly that many bytes and found every part complete below).
  ASSERT_FALSE(req.header("Content-Length").empty());
  // Greater, not equal: the form adds its boundaries, part headers and the other fields to the
  // bytes of the file.
  EXPECT_GT(std::stoull(req.header("Content-Length")), 10u * 1'048'576);
  // Transfer-Encoding would mean a chunked body without a length up front, and Expect would make
  // the client wait for an interim reply before sending.
  EXPECT_FALSE(req.has_header("Transfer-Encoding"));
  EXPECT_FALSE(req.has_header("Expect"));
  // The count is fixed before the parts are indexed. Their order is part of the test: the file,
  // then the language, then the words.
  ASSERT_EQ(req.parts.size(), 3u);
  EXPECT_EQ(req.parts[0].name, "file");
  EXPECT_EQ(req.parts[0].filename, "Talk.MP3");
  EXPECT_EQ(req.parts[0].content_type, "audio/mpeg");
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // EXPECT_TRUE on the comparison keeps a failure short; EXPECT_EQ would print ten mebibytes
  // twice.
  EXPECT_TRUE(req.parts[0].content == bytes) << "the file part differs from the file";
  EXPECT_EQ(req.parts[1].name, "language");
  EXPECT_EQ(req.parts[1].content, "de");
  EXPECT_EQ(req.parts[2].name, "words");
  EXPECT_EQ(req.parts[2].content, "Talvoruna\nAcme");

  std::size_t progress = 0;
  for (const auto& e : events_->seen())
    if (e.find("upload-progress") != std::string::npos) {
      ++progress;
      // rfind with position 0 is a test for a prefix: progress must go to the dashboard and not to
      // every page.
      EXPECT_EQ(e.rfind("dashboard upload-progress ", 0), 0u) << e;
    }
  // 10,485,760 bytes in pieces of 262,144 make 40 events.
  EXPECT_EQ(progress, 40u);
  const auto seen = events_->seen();
  // The history event comes after the last progress event, as the entry is written once the upload
  // has ended.
  EXPECT_EQ(seen.back(), "* history-changed null");
  EXPECT_NE(std::find(seen.begin(), seen.end(),
                      R"(dashboard upload-progress {"sent":10485760,"total":10485760})"),
            seen.end());

  const auto entries = history_->store().read();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].source, "upload");
  EXPECT_EQ(entries[0].file_name, "Talk.MP3");
  const auto lines = log();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[upload] started (10 MB, .mp3)");
  // The elapsed time varies from run to run, so the line is checked around it, by its start and
  // its end.
  EXPECT_EQ(lines[1].rfind("[upload] transcribed in ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("ms (10 chars)"), std::string::npos) << lines[1];
}

TEST_F(FileTranscriptionTest, RefusalsBeforeAnythingIsSent) {
  auto jobs = std::make_shared<FileTranscriptions>(parts());
  // The folder has an accepted extension, so only the folder check can refuse it.
  std::filesystem::create_directories(dir_ / "folder.mp3");
  struct Case {
    std::filesystem::path path;
    std::string text;
    std::string log;  // empty: none
  };
  // The first two cases end before the type and size check and log nothing; the other two are
  // refused by it and leave one line. The 900,000 bytes show as 0 MB because the size is rounded
  // down.
  const std::vector<Case> cases = {
      {dir_ / "missing.mp3",
       "Talvoruna couldn't open that file. It may have been moved or deleted.", ""},
      {dir_ / "folder.mp3", "That's a folder. Choose an audio or video file.", ""},
      {file_of("Notes.TXT", 900'000),
       "Talvoruna can't transcribe .txt files. Use MP3, M4A, WAV, MP4, OGG, OPUS or WEBM.",
       "[upload] refused (0 MB, .txt)"},
      {file_of("empty.wav", 0), "That file is empty.", "[upload] refused (0 MB, .wav)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    log_.clear();
    auto got = jobs->run_file_transcription(c.path, true);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.text);
    EXPECT_EQ(log(), c.log.empty() ? std::vector<std::string>{} : std::vector{c.log});
  }
  // The job built above sees this change, since the token is read anew for each upload.
  token_.reset();
  auto signed_out = jobs->run_file_transcription(file_of("a.mp3", 10), true);
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), "Sign in to Talvoruna to transcribe files.");
  // Covers the whole test: none of the refusals reached the service.
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(FileTranscriptionTest, ServiceFailuresGiveTheirTexts) {
  auto jobs = std::make_shared<FileTranscriptions>(parts());
  const auto path = file_of("a.wav", 50);
  // The status is a success, but the body breaks off after five bytes, so this covers a connection
  // lost late in the exchange.
  FakeReply cut = FakeReply::json(200, ok_reply("never read in full"));
  cut.cut_body_after = 5;
  struct Case {
    FakeReply reply;
    std::string text;
    std::string log_tail;
  };
  const std::string unreadable = "Talvoruna's server sent a reply it couldn't read. Try again.";
  // Different causes can share one user text, as the two unreadable replies do; the end of the log
  // line tells them apart.
  const std::vector<Case> cases = {
      {cut, "Talvoruna can't be reached. Check your internet connection and try again.",
       "reply cut off: "},
      {FakeReply::json(413, ""), "This file is too big. The limit is 1 GB.", "status 413"},
      {FakeReply::json(200, ok_reply("  ")), "No speech found in that file.", "no speech"},
      {FakeReply::json(200, R"({"success":false,"data":{"transcript":"x"}})"), unreadable,
       "bad reply: no data"},
      {FakeReply::json(200, R"({"data":{"transcript":"x"}})"), unreadable, "bad reply: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log_tail);
    // Replaces the reply set for the same route in the round before.
    service_.on("POST", "/api/transcribe", c.reply);
    log_.clear();
    auto got = jobs->run_file_transcription(path, true);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.text);
    const auto lines = log();
    // One line for the start and one for the failure: a failed upload must not be logged twice.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("[upload] failed after ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("ms: " + c.log_tail), std::string::npos) << lines[1];
  }
  // A duration of 0 is no duration.
  service_.on("POST", "/api/transcribe", FakeReply::json(200, ok_reply("ok", "0")));
  auto zero = jobs->run_file_transcription(path, true);
  ASSERT_TRUE(zero);
  EXPECT_FALSE(zero->duration_secs);
}

TEST_F(FileTranscriptionTest, AShortenedLimitTimesOut) {
  FakeReply never;
  never.stall = testing::Stall::BeforeHeaders;
  service_.on("POST", "/api/transcribe", never);
  // Has to precede the call of parts(), which copies the limit.
  total_timeout_ = 300ms;
  auto jobs = std::make_shared<FileTranscriptions>(parts());
  auto got = jobs->run_file_transcription(file_of("a.mp3", 10), true);
  // The stalled request is released before the assertions, so a failing ASSERT cannot leave the
  // test with it still held.
  service_.release_stalled();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "This is taking longer than it should. Try again, or try a shorter recording.");
  EXPECT_NE(log().back().find("ms: timed out"), std::string::npos) << log().back();
}

TEST_F(FileTranscriptionTest, OneAtATimeAndCancelEndsItQuietly) {
  FakeReply never;
  never.stall = testing::Stall::BeforeHeaders;
  service_.on("POST", "/api/transcribe", never);
  auto jobs = std::make_shared<FileTranscriptions>(parts());
  FileTranscriptionSubsystem commands(jobs, history_, recordings_, events_, dialogs(), main_);
  const auto path = file_of("a.mp3", 1000);
  // The first upload blocks, so it needs its own thread; the second is tried from this one.
  auto first = std::async(std::launch::async, [&] { return commands.transcribe_file(path); });
  // The upload is in flight once the fake has its request.
  testing::wait_until([&] { return !(service_.requests().empty()); },
                      std::chrono::milliseconds(5000), std::chrono::milliseconds(10));
  ASSERT_EQ(service_.requests().size(), 1u);

  // The same path is used again: the slot is refused whatever the file, and the refusal comes back
  // at once instead of queueing.
  auto busy = jobs->run_file_transcription(path, true);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "Already transcribing a file. Wait for it to finish, or cancel it.");
  // The checks before the busy test still answer first.
  auto folder = jobs->run_file_transcription(dir_.path(), true);
  EXPECT_EQ(folder.error(), "That's a folder. Choose an audio or video file.");
  // An unknown call fails at the lookup of its audio, before the slot is tried. Its text does not
  // ask for a wait, so this returns at once.
  auto saved = commands.transcribe_saved_call("nope", {});
  EXPECT_EQ(saved.error(), "That call isn't on this computer.");

  jobs->cancel_file_transcription();
  // The bounded wait makes a cancel that does not work fail this assertion before get() is
  // reached.
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  auto cancelled = first.get();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "cancelled");
  // The code is checked besides the text, because callers tell a cancel from a failure by it.
  EXPECT_EQ(cancelled.code(), ErrorCode::Cancelled);
  EXPECT_EQ(log().back().rfind("[upload] cancelled after ", 0), 0u) << log().back();
  jobs->cancel_file_transcription();  // nothing in flight: nothing happens
  // The service is still holding the request at this point, so the cancel ended the upload without
  // any reply.
  service_.release_stalled();

  // A new job is admitted at once.
  service_.on("POST", "/api/transcribe", FakeReply::json(200, ok_reply("again")));
  // Shows that the cancelled upload gave its slot back.
  auto again = jobs->run_file_transcription(path, true);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->text, "again");
}

TEST_F(FileTranscriptionTest, CancelWhileTheBodyIsSentStopsReadingTheFile) {
  service_.on("POST", "/api/transcribe", FakeReply::json(200, ok_reply("never")));
  auto jobs = std::make_shared<FileTranscriptions>(parts());
  std::vector<UploadProgress> seen;
  on_progress_ = [&](const UploadProgress& e) {
    seen.push_back(e);
    // The cancel comes from inside the upload's own callback. That works because the job does not
    // hold its mutex while it uploads; otherwise this would deadlock.
    jobs->cancel_file_transcription();
  };
  auto got = jobs->run_file_transcription(file_of("long.wav", 20 * 1'048'576), true);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "cancelled");
  ASSERT_FALSE(seen.empty());
  // With 20 MiB the first event comes long before the end, so a last event below the total shows
  // that the sending stopped early.
  EXPECT_LT(seen.back().sent, seen.back().total) << "the whole file was read after the cancel";
}

// A file that shrinks while it is sent can never fill the length the form
// announced: the upload fails at the first short read with the text of a
// file read error, instead of waiting for the service to give up on it.
TEST_F(FileTranscriptionTest, AFileThatShrinksWhileItIsSentFailsAtOnce) {
  service_.on("POST", "/api/transcribe", FakeReply::json(200, ok_reply("never")));
  auto jobs = std::make_shared<FileTranscriptions>(parts());
  const auto path = file_of("shrinking.wav", 4 * 1'048'576);
  bool cut = false;
  on_progress_ = [&](const UploadProgress&) {
    // The file is cut at the first event and the later ones do nothing.
    if (std::exchange(cut, true)) return;
    // At the first event 262,144 bytes have been sent. Cutting to 524,288 leaves a little more to
    // read, so the upload meets the early end in the middle of the body. A failing ASSERT leaves
    // only this lambda, not the test.
    ASSERT_EQ(::truncate(path.c_str(), 512 * 1024), 0);
  };
  const auto t0 = std::chrono::steady_clock::now();
  auto got = jobs->run_file_transcription(path, true);
  const auto took = std::chrono::steady_clock::now() - t0;
  // Without this the test could pass on a failure that has nothing to do with the cut.
  ASSERT_TRUE(cut);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "Talvoruna can't be reached. Check your internet connection and try again.");
  // The user reads a general connection text; the real cause, with both byte counts, is found in
  // the log alone.
  EXPECT_NE(
      log().back().find("send: reading the file: the file ended after 524288 of 4194304 bytes"),
      std::string::npos)
      << log().back();
  // The time goes into the test report and is not asserted, so a slow machine does not fail the
  // test.
  RecordProperty(
      "time_to_fail_ms",
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

TEST_F(FileTranscriptionTest, HistoryFailureStillAnswersWithoutAnId) {
  service_.on("POST", "/api/transcribe", FakeReply::json(200, ok_reply("kept anyway")));
  // The history folder is a file: nothing can be saved there.
  std::filesystem::remove_all(dir_ / "history");
  // The temporary stream closes at the end of the statement, so the file exists before the command
  // runs.
  std::ofstream(dir_ / "history") << "x";
  auto jobs = std::make_shared<FileTranscriptions>(parts());
  FileTranscriptionSubsystem commands(jobs, history_, recordings_, events_, dialogs(), main_);
  auto result = commands.transcribe_file(file_of("a.m4a", 100).string());
  ASSERT_TRUE(result) << result.error();
  // The missing id is the only sign of the failed save in the result.
  EXPECT_FALSE(result->id);
  EXPECT_EQ(result->text, "kept anyway");
  // The event is sent after a failed save too.
  EXPECT_EQ(events_->seen().back(), "* history-changed null");
  bool logged = false;
  // The line ends in an error text that is not fixed, so it is found by its start.
  for (const auto& l : log()) logged |= l.rfind("[upload] couldn't save to history: ", 0) == 0;
  EXPECT_TRUE(logged);
}

// ---------------------------------------------------------------------------
// The dialogs: a file to transcribe, a transcript saved as text.

TEST(TranscriptTextName, StemAndFallback) {
  // The stem is tested for being blank but not trimmed: " a .mp3" keeps both its spaces. In "
  // .mp3" the stem is three spaces, so the fallback is used.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"meeting.mp3", "meeting.txt"}, {"interview.final.m4a", "interview.final.txt"},
      {"notes", "notes.txt"},         {".mp3", ".mp3.txt"},
      {"", "Transcript.txt"},         {"   .mp3", "Transcript.txt"},
      {" a .mp3", " a .txt"},
  };
  for (const auto& [name, proposed] : cases)
    EXPECT_EQ(transcript_text_name(name), proposed) << name;
}

TEST_F(FileTranscriptionTest, PickingAFileEndsInAPathNullOrItsText) {
  auto jobs = std::make_shared<FileTranscriptions>(parts());
  FileTranscriptionSubsystem commands(jobs, history_, recordings_, events_, dialogs(), main_);
  // The answers are used up in order, one for each call below, so the calls must stay in this
  // sequence.
  dialogs_.script({port::FileDialogOutcome::chosen(std::string("/tmp/bad\xff.mp3")),
                   port::FileDialogOutcome::cancelled(),
                   port::FileDialogOutcome::not_local("smb://share/a.mp3 is not local"),
                   port::FileDialogOutcome::closed()});
  auto chosen = commands.pick_transcribe_file();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, std::optional<std::string>("/tmp/bad\xEF\xBF\xBD.mp3"));
  auto cancelled = commands.pick_transcribe_file();
  ASSERT_TRUE(cancelled);
  // A cancel is a success that holds no path; the page receives null and no error.
  EXPECT_FALSE(*cancelled);
  EXPECT_EQ(commands.pick_transcribe_file().error(),
            "Couldn't read that file's location: smb://share/a.mp3 is not local");
  EXPECT_EQ(commands.pick_transcribe_file().error(), "The file picker closed unexpectedly.");
  const auto opened = dialogs_.opened();
  // Four calls opened four dialogs, including those that ended without a path.
  ASSERT_EQ(opened.size(), 4u);
  EXPECT_EQ(opened[0].kind, port::FileDialogKind::Open);
  EXPECT_EQ(opened[0].spec.title, "Choose a recording to transcribe");
  EXPECT_EQ(opened[0].spec.parent, "dashboard");
  ASSERT_EQ(opened[0].spec.filters.size(), 1u);
  EXPECT_EQ(opened[0].spec.filters[0].name, "Audio or video");
  EXPECT_EQ(opened[0].spec.filters[0].extensions,
            (std::vector<std::string>{"mp3", "mpga", "mpeg", "m4a", "mp4", "wav", "ogg", "oga",
                                      "opus", "webm"}));
}

TEST_F(FileTranscriptionTest, SavingATranscriptWritesItsBytesUnchanged) {
  auto jobs = std::make_shared<FileTranscriptions>(parts());
  FileTranscriptionSubsystem commands(jobs, history_, recordings_, events_, dialogs(), main_);
  const auto target = dir_ / "out.txt";
  // Two saves go to the same target, so that the second has to replace the first; the last answer
  // points into a folder that does not exist.
  dialogs_.script({port::FileDialogOutcome::chosen(target), port::FileDialogOutcome::chosen(target),
                   port::FileDialogOutcome::cancelled(), port::FileDialogOutcome::closed(),
                   port::FileDialogOutcome::not_local("not a file"),
                   port::FileDialogOutcome::chosen(dir_ / "no-such-folder" / "x.txt")});
  // Longer than the text saved next: if the file were not emptied on opening, the end of this one
  // would remain behind it.
  auto first = commands.save_transcript_txt("meeting.mp3", "first version, longer");
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);
  // A carriage return and a two-byte letter, to show that neither line ends nor encoding are
  // changed. These are 5 bytes but 4 characters, which is the count in the log.
  auto saved = commands.save_transcript_txt("meeting.mp3", "a\r\n\xC3\xBC");
  ASSERT_TRUE(saved);
  EXPECT_TRUE(*saved);
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "a\r\n\xC3\xBC");
  EXPECT_EQ(log().back(), "[upload] transcript saved as .txt (4 chars)");
  const std::size_t lines = log().size();
  auto cancelled = commands.save_transcript_txt("meeting.mp3", "x");
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(*cancelled);
  EXPECT_EQ(log().size(), lines) << "a cancel logs nothing";
  EXPECT_EQ(commands.save_transcript_txt("m.mp3", "x").error(),
            "The save panel closed unexpectedly.");
  EXPECT_EQ(commands.save_transcript_txt("m.mp3", "x").error(),
            "Couldn't use that location: not a file");
  // Opening creates a file but not its folder, so the system's own error text is passed on.
  EXPECT_EQ(commands.save_transcript_txt("m.mp3", "x").error(),
            "Couldn't save the file: No such file or directory");
  const auto opened = dialogs_.opened();
  ASSERT_EQ(opened.size(), 6u);
  EXPECT_EQ(opened[0].kind, port::FileDialogKind::Save);
  EXPECT_EQ(opened[0].spec.title, "Save the transcript");
  // The extension of the recording is replaced, so the dialog proposes a .txt name.
  EXPECT_EQ(opened[0].spec.suggested_name, "meeting.txt");
  EXPECT_EQ(opened[0].spec.parent, "dashboard");
  ASSERT_EQ(opened[0].spec.filters.size(), 1u);
  EXPECT_EQ(opened[0].spec.filters[0].name, "Text");
  EXPECT_EQ(opened[0].spec.filters[0].extensions, std::vector<std::string>{"txt"});
}

// ---------------------------------------------------------------------------
// A saved call's transcript.

class SavedCallTest : public FileTranscriptionTest {
 protected:
  // May be called again for the same call: a test changes the status on disk this way while the
  // command is waiting for it.
  void write_meta(const std::string& status, bool with_file = true) {
    const auto folder = dir_ / "recordings" / "call-1";
    std::filesystem::create_directories(folder);
    if (with_file) file_of("recordings/call-1/recording.wav", 4096);
    RecordingMeta meta;
    meta.id = "call-1";
    meta.mode = "meeting";
    meta.started_at_ms = 1;
    meta.duration_secs = 42;
    meta.status = status;
    meta.file = "recording.wav";
    // Equals the size of the file written above; the log line turns it into 4 KB.
    meta.size_bytes = 4096;
    // Set so that a test can show that keeping a transcript does not clear the mark.
    meta.needs_recovery = "lines-unsent";
    ASSERT_TRUE(call::write_recording_meta(folder, meta));
  }
  // Passed to parts() so that a wait of ninety seconds takes no real time.
  ManualClock clock_;
};

TEST_F(SavedCallTest, ProcessingWaitsThenGoesOnAndKeepsTheTranscript) {
  service_.on("POST", "/api/transcribe", FakeReply::json(200, ok_reply("Grüße", "3")));
  write_meta("processing");
  auto jobs = std::make_shared<FileTranscriptions>(parts(clock_));
  FileTranscriptionSubsystem commands(jobs, history_, recordings_, events_, dialogs(), main_);
  // Stays empty while the command runs, so it also serves as the sign that the command has
  // returned.
  std::optional<Result<std::string>> got;
  std::thread t([&] {
    ActivityGroup::Member member(&clock_.group());
    got = commands.transcribe_saved_call("call-1", {});
  });
  // Three seconds cover several polls of 500 ms, and the status is still "processing" in each, so
  // there is neither a result nor a request.
  ASSERT_TRUE(clock_.run_for(3s));
  EXPECT_FALSE(got);
  EXPECT_TRUE(service_.requests().empty());
  // The command reads the status from the disk again at each poll, so it notices this without
  // being told.
  write_meta("ready");
  ASSERT_TRUE(clock_.run_until([&] { return got.has_value(); }));
  t.join();
  ASSERT_TRUE(*got) << got->error();
  EXPECT_EQ(**got, "Grüße");
  const auto req = service_.requests_to("/api/transcribe");
  ASSERT_EQ(req.size(), 1u);
  // Two parts, the file and the language: the words from the settings are left out for a saved
  // call.
  EXPECT_EQ(req[0].parts.size(), 2u) << "custom words went with a saved call";
  std::ifstream in(dir_ / "recordings" / "call-1" / "transcript.txt");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "Grüße");
  auto meta = call::read_recording_meta(dir_ / "recordings" / "call-1");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->transcript_file, "transcript.txt");
  // The mark survives, so having a transcript and needing recovery are separate facts in the
  // stored data.
  EXPECT_EQ(meta->needs_recovery, "lines-unsent");
  // The text belongs to the call and must not appear in the history as an upload.
  EXPECT_TRUE(history_->store().read().empty());
  const auto lines = log();
  // The 42 seconds come from the stored data of the call, not from the duration of 3 in the reply,
  // which is not known yet when this line is written.
  EXPECT_EQ(
      lines.front(),
      "[recovery] transcribing a call from its saved audio (42s, 4 KB, marked: lines-unsent)");
  EXPECT_EQ(lines.back(), "[recovery] transcript kept with the call (5 chars)");
  // The payload is the id as a JSON string, hence the inner quotes.
  EXPECT_EQ(events_->seen().back(), R"(* saved-audio-transcribed "call-1")");
}

TEST_F(SavedCallTest, StillSavingAfterNinetySecondsAndRecordingAtOnce) {
  write_meta("processing");
  auto jobs = std::make_shared<FileTranscriptions>(parts(clock_));
  FileTranscriptionSubsystem commands(jobs, history_, recordings_, events_, dialogs(), main_);
  const SteadyTime start = clock_.now();
  std::optional<Result<std::string>> got;
  std::thread t([&] {
    ActivityGroup::Member member(&clock_.group());
    got = commands.transcribe_saved_call("call-1", {});
  });
  ASSERT_TRUE(clock_.run_until([&] { return got.has_value(); }));
  t.join();
  ASSERT_FALSE(*got);
  EXPECT_EQ(got->error(), "The audio is still being saved. Try again in a few seconds.");
  // The limit is 89, but whole seconds are compared, so the first poll that exceeds it is the one
  // at 90 s. The upper bound leaves one second for the last step.
  EXPECT_GE(clock_.now() - start, 90s);
  EXPECT_LE(clock_.now() - start, 91s);

  write_meta("recording");
  const SteadyTime again = clock_.now();
  // Runs on the test's own thread, since this status must not lead to a wait.
  auto recording = commands.transcribe_saved_call("call-1", {});
  EXPECT_EQ(recording.error(), "This call is still being recorded.");
  // The manual clock has not moved, so the command returned without sleeping.
  EXPECT_EQ(clock_.now(), again);
  EXPECT_TRUE(service_.requests().empty());
  // Both refusals end before the line that announces a transcription.
  EXPECT_TRUE(log().empty());
}

}  // namespace
}  // namespace tv::cloud
