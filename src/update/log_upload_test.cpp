#include "update/log_upload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "fake_service/fake_service.h"
#include "runtime/activity.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "update/log_upload_cursor.h"

namespace tv::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeReply;
using testing::FakeService;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

constexpr const char* kToken = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhbGV4In0.c2lnbmF0dXJlLXNlY3JldA";

std::string log_line(int i, std::string_view version = "v2.12.2") {
  char ts[32];
  std::snprintf(ts, sizeof ts, "2026-03-01T10:%02d:%02d.%03dZ", (i / 60000) % 60, (i / 1000) % 60,
                i % 1000);
  return std::string(ts) + " " + std::string(version) + " [rec #" + std::to_string(i) +
         "] line number " + std::to_string(i) + "\n";
}

std::string log_lines(int from, int to, std::string_view version = "v2.12.2") {
  std::string out;
  for (int i = from; i < to; ++i) out += log_line(i, version);
  return out;
}

struct Sent {
  std::string raw;
  nlohmann::json body;
  SteadyTime at;
};

// An upload over a temporary home, the fake service and a manual clock.
class LogUploadTest : public ::testing::Test {
 protected:
  LogUploadTest() {
    fake.on("POST", "/api/telemetry/events", [this](const testing::RecordedRequest& r) {
      std::lock_guard lock(mu);
      sent.push_back({r.body, nlohmann::json::parse(r.body), clock.now()});
      authorizations.push_back(r.header("Authorization"));
      int status = 200;
      if (!statuses.empty()) {
        status = statuses.front();
        statuses.erase(statuses.begin());
      }
      return FakeReply::json(status, "{}");
    });
    std::error_code ec;
    fs::create_directories(state, ec);
  }

  LogUploadParts parts() {
    LogUploadParts p;
    p.clock = &clock;
    p.api_url = [this] { return fake.base_url() + "///"; };
    p.load_auth_token = [this]() -> Result<std::optional<SecretText>> {
      if (!token) return std::optional<SecretText>();
      return std::optional<SecretText>(SecretText(*token));
    };
    p.log_file = log;
    p.state_folder = state;
    p.profile = "/home/alex";
    p.os_version = [] { return std::string("Debian GNU/Linux 12 (bookworm)"); };
    p.log = lines.log();
    return p;
  }

  std::vector<Sent> take_sent() {
    std::lock_guard lock(mu);
    return std::exchange(sent, {});
  }
  std::size_t sent_count() {
    std::lock_guard lock(mu);
    return sent.size();
  }
  static std::vector<std::size_t> sizes(const std::vector<Sent>& s) {
    std::vector<std::size_t> out;
    for (const auto& x : s) out.push_back(x.body["events"].size());
    return out;
  }

  TempDir dir;
  const fs::path log = dir / "Logs/talvoruna.log";
  const fs::path state = dir / "com.talvoruna.desktop";
  ManualClock clock;
  FakeService fake;
  std::optional<std::string> token = kToken;
  testing::LogLines lines;
  std::mutex mu;
  std::vector<Sent> sent;
  std::vector<std::string> authorizations;
  std::vector<int> statuses;
};

TEST_F(LogUploadTest, ALongLogGoesOutInPassesOfWholeLinesAMinuteApart) {
  std::string text;
  int n = 0;
  while (text.size() < 2'000'000) text += log_line(n++);
  text.resize(2'000'000);
  // The log ends inside a line: that line waits for its line feed.
  const std::size_t whole = text.rfind('\n') + 1;
  const int complete_lines = n - 1;
  write_text(log, text);

  LogUpload upload(parts());
  {
    ActivityGroup::Member member(&clock.group());
    upload.start();
  }
  const SteadyTime start = clock.now();
  std::vector<std::uint64_t> offsets;
  std::uint64_t last = 0;
  ASSERT_TRUE(clock.run_until(
      [&] {
        const std::uint64_t now = load_log_upload_cursor(state).offset;
        if (now != last) offsets.push_back(last = now);
        return now == whole;
      },
      60s));
  upload.stop();

  std::vector<Sent> s = take_sent();
  // Every complete line once, in order, none of the cut one.
  int next = 0;
  for (const auto& r : s) {
    EXPECT_EQ(r.body["app_version"], "2.12.2");
    for (const auto& e : r.body["events"]) EXPECT_EQ(e["num"], next++);
  }
  EXPECT_EQ(next, complete_lines);
  // Each pass moved at most 512 KiB, to just after a line feed.
  std::uint64_t previous = 0;
  for (std::uint64_t o : offsets) {
    EXPECT_LE(o - previous, kLogUploadChunkBytes);
    EXPECT_EQ(text[o - 1], '\n');
    previous = o;
  }
  EXPECT_EQ(offsets.size(), 4u);
  // The first pass 15 s after the start, each next one 60 s after the last.
  std::vector<SteadyTime> pass_times;
  for (const auto& r : s)
    if (pass_times.empty() || r.at != pass_times.back()) pass_times.push_back(r.at);
  ASSERT_EQ(pass_times.size(), 4u);
  EXPECT_EQ(pass_times[0] - start, 15s);
  for (std::size_t i = 1; i < pass_times.size(); ++i)
    EXPECT_EQ(pass_times[i] - pass_times[i - 1], 60s);
}

TEST_F(LogUploadTest, EventsGoInRunsOf500PerVersionBatch) {
  write_text(log, log_lines(0, 1201) + log_lines(1201, 1203, "v2.11.0") + log_lines(1203, 1204));
  LogUpload upload(parts());
  ASSERT_TRUE(upload.upload_pass());
  auto s = take_sent();
  EXPECT_THAT(sizes(s), ::testing::ElementsAre(500, 500, 201, 2, 1));
  EXPECT_EQ(s[3].body["app_version"], "2.11.0");
  EXPECT_EQ(s[4].body["app_version"], "2.12.2");
  // The body as sent: its keys and each event's in their order, compact.
  const std::string device = s[0].body["device_id"];
  EXPECT_THAT(device, ::testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_EQ(read_text(state / "device_id"), device);
  for (const auto& r : s) EXPECT_EQ(r.body["device_id"], device);
  EXPECT_EQ(
      s[3].raw,
      R"x({"app_version":"2.11.0","device_id":")x" + device +
          R"x(","events":[)x"
          R"x({"launch":"unknown","msg":"line number 1201","num":1201,"tag":"rec","ts":"2026-03-01T10:00:01.201Z"},)x"
          R"x({"launch":"unknown","msg":"line number 1202","num":1202,"tag":"rec","ts":"2026-03-01T10:00:01.202Z"}],)x"
          R"x("os_version":"Debian GNU/Linux 12 (bookworm)"})x");
  EXPECT_EQ(authorizations[0], std::string("Bearer ") + kToken);
}

TEST_F(LogUploadTest, AFailedRequestKeepsTheCursorAndTheNextPassSendsAgain) {
  write_text(log, log_lines(0, 700));
  statuses = {200, 500};
  LogUpload upload(parts());
  Status first = upload.upload_pass();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "server answered 500 Internal Server Error");
  EXPECT_FALSE(fs::exists(state / "log_upload_cursor.json"));
  EXPECT_THAT(sizes(take_sent()), ::testing::ElementsAre(500, 200));

  ASSERT_TRUE(upload.upload_pass());
  auto again = take_sent();
  ASSERT_THAT(sizes(again), ::testing::ElementsAre(500, 200));
  EXPECT_EQ(again[0].body["events"][0]["num"], 0);
  EXPECT_EQ(load_log_upload_cursor(state).offset, fs::file_size(log));

  // Nothing new: the next pass sends nothing.
  ASSERT_TRUE(upload.upload_pass());
  EXPECT_EQ(sent_count(), 0u);

  statuses = {401};
  write_text(log, log_lines(0, 701));
  EXPECT_EQ(upload.upload_pass().error(), "server answered 401 Unauthorized");
  statuses = {204};
  EXPECT_TRUE(upload.upload_pass());
}

TEST_F(LogUploadTest, RotationBetweenPassesStartsTheNewFileFromItsBeginning) {
  write_text(log, log_lines(0, 100));
  LogUpload upload(parts());
  ASSERT_TRUE(upload.upload_pass());
  take_sent();
  // The writer rotates: the old file becomes ".log.1" (with lines the
  // upload never saw), a new shorter one begins.
  write_text(log, log_lines(0, 100) + log_lines(100, 110));
  fs::rename(log, dir / "Logs/talvoruna.log.1");
  write_text(log, log_lines(200, 205));
  ASSERT_TRUE(upload.upload_pass());
  auto s = take_sent();
  ASSERT_EQ(s.size(), 1u);
  ASSERT_EQ(s[0].body["events"].size(), 5u);
  EXPECT_EQ(s[0].body["events"][0]["num"], 200);
  EXPECT_EQ(load_log_upload_cursor(state).offset, fs::file_size(log));

  // A new file that has already grown past the old offset is read on from it.
  const std::uint64_t offset = fs::file_size(log);
  fs::rename(log, dir / "Logs/talvoruna.log.1");
  write_text(log, log_lines(300, 310));
  ASSERT_GT(fs::file_size(log), offset);
  ASSERT_TRUE(upload.upload_pass());
  auto on = take_sent();
  ASSERT_EQ(on.size(), 1u);
  ASSERT_EQ(on[0].body["events"].size(), 5u);
  EXPECT_EQ(on[0].body["events"][0]["num"], 305);
}

TEST_F(LogUploadTest, PassesThatSendNothing) {
  LogUpload upload(parts());
  // No log file: nothing read, no cursor written.
  ASSERT_TRUE(upload.upload_pass());
  EXPECT_FALSE(fs::exists(state / "log_upload_cursor.json"));
  // One line longer than a chunk: no line feed in the chunk.
  write_text(log, std::string(kLogUploadChunkBytes + 10, 'x') + "\n");
  ASSERT_TRUE(upload.upload_pass());
  EXPECT_FALSE(fs::exists(state / "log_upload_cursor.json"));
  // Lines that give no event: the cursor moves past them, nothing is sent.
  write_text(log, "\n\ncontinuation line\n2026-03-01T10:00:00.000Z v2.12.2 [app]\n");
  ASSERT_TRUE(upload.upload_pass());
  EXPECT_EQ(load_log_upload_cursor(state).offset, fs::file_size(log));
  // Signed out: nothing is read or sent.
  token.reset();
  write_text(log, log_lines(0, 3));
  ASSERT_TRUE(upload.upload_pass());
  EXPECT_EQ(sent_count(), 0u);
}

// A link planted in the log file's place is never followed: the file it
// names (here log lines of someone else's, standing in for any secret) is
// not read, and nothing goes out.
TEST_F(LogUploadTest, ALinkInTheLogFilesPlaceIsNotRead) {
  LogUpload upload(parts());
  const fs::path elsewhere = dir / "elsewhere.txt";
  write_text(elsewhere, log_lines(0, 3));
  fs::create_directories(log.parent_path());
  fs::create_symlink(elsewhere, log);
  ASSERT_TRUE(upload.upload_pass());
  EXPECT_EQ(sent_count(), 0u);
  EXPECT_FALSE(fs::exists(state / "log_upload_cursor.json"));
}

TEST_F(LogUploadTest, InvalidBytesAreReplacedAndTheCursorCountsRawBytes) {
  const std::string text = "2026-03-01T10:00:00.000Z v2.12.2 [app] bad \xff\xfe bytes\n" +
                           log_line(1) + "2026-03-01T10:00:00.000Z v2.12.2 [app] cut \xff";
  write_text(log, text);
  LogUpload upload(parts());
  ASSERT_TRUE(upload.upload_pass());
  auto s = take_sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].body["events"][0]["msg"], "bad \uFFFD\uFFFD bytes");
  EXPECT_EQ(load_log_upload_cursor(state).offset, text.rfind('\n') + 1);
}

TEST_F(LogUploadTest, PersonalDataAndSecretsNeverReachTheBody) {
  const std::string ts = "2026-03-01T10:00:00.000Z v2.12.2 ";
  write_text(log, ts + "[app] launched v2.12.2 on Linux\n" + ts +
                      "[audio] mic \"Alex’s Headset\" opened\n" + ts +
                      "[audio] saved /home/alex/recordings/a.ogg\n" + ts +
                      "[auth] signed in as alex.smith@example.com\n" + ts +
                      "[net] header Authorization: Bearer " + kToken + "\n" + ts + "[net] token " +
                      kToken + " stored\n" + ts + "[link] opened talvoruna://auth?token=" + kToken +
                      "&state=1\n");
  LogUpload upload(parts());
  ASSERT_TRUE(upload.upload_pass());
  auto s = take_sent();
  ASSERT_EQ(s.size(), 1u);
  const std::string body = s[0].body.dump();
  for (const char* secret :
       {"Alex", "/home/alex", "alex.smith", "example.com", kToken, "c2lnbmF0dXJl", "state=1"})
    EXPECT_THAT(body, Not(HasSubstr(secret))) << secret;
  std::vector<std::string> msgs;
  for (const auto& e : s[0].body["events"]) msgs.push_back(e["msg"]);
  EXPECT_THAT(msgs,
              ::testing::ElementsAre("launched v2.12.2 on Linux", "mic \"<name>’s Headset\" opened",
                                     "saved ~/recordings/a.ogg", "signed in as <email>",
                                     "header Authorization: Bearer <token>", "token <token> stored",
                                     "opened talvoruna://auth?<redacted>"));
  for (const auto& e : s[0].body["events"]) EXPECT_EQ(e["launch"], "2026-03-01T10:00:00.000Z");
  EXPECT_EQ(load_log_upload_cursor(state).launch, "2026-03-01T10:00:00.000Z");
}

TEST_F(LogUploadTest, OnlyTheFirstOfARunOfFailuresIsLoggedAndTheRecovery) {
  LogUpload upload(parts());
  upload.note_pass_outcome(err("server answered 500 Internal Server Error"));
  upload.note_pass_outcome(err("Couldn't connect to server"));
  upload.note_pass_outcome({});
  upload.note_pass_outcome({});
  upload.note_pass_outcome(err("Timeout was reached"));
  EXPECT_THAT(lines.lines(),
              ::testing::ElementsAre(
                  "[upload] diagnostics upload failed, will retry: server answered 500 Internal "
                  "Server Error",
                  "[upload] diagnostics upload working again",
                  "[upload] diagnostics upload failed, will retry: Timeout was reached"));
}

TEST_F(LogUploadTest, TheLoopLogsAFailingServiceOnceAndItsRecovery) {
  write_text(log, log_lines(0, 3));
  statuses = {503, 503, 200};
  LogUpload upload(parts());
  {
    ActivityGroup::Member member(&clock.group());
    upload.start();
  }
  ASSERT_TRUE(clock.run_until([&] { return lines.lines().size() == 2; }, 30s));
  upload.stop();
  EXPECT_THAT(lines.lines(),
              ::testing::ElementsAre(
                  "[upload] diagnostics upload failed, will retry: server answered 503 Service "
                  "Unavailable",
                  "[upload] diagnostics upload working again"));
  EXPECT_EQ(take_sent().size(), 3u);
}

}  // namespace
}  // namespace tv::update
