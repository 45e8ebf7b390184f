/*
 * Drives the history sync against a fake server and a temporary folder, and checks what it sends,
 * stores, logs and signals. A test usually writes history.json and history-sync.json, scripts the
 * server's replies, runs sync_history_once on its own thread, then reads back the two files, the
 * recorded requests, the log lines and the count of change events. The tests of the loop instead
 * build a second HistorySync from env() and start its thread, so the token and the log lines sit
 * behind a mutex and the event count is atomic. Files and replies have to be in place before a
 * pass starts, because it reads them as it goes.
 */
#include "history/history_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "fake_service/fake_service.h"
#include "history/history_commands.h"
#include "history/history_file.h"
#include "history/history_service.h"
#include "history/history_store.h"
#include "history/history_sync_state.h"
#include "history/history_upload.h"
#include "support/missing_part.h"
#include "support/temp_dir.h"
#include "support/x_session.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using testing::FakeReply;
using testing::FakeService;
using testing::RecordedRequest;

// Tokens whose payloads are {"sub":"user-1"}, {"sub":"user-2"} and {"sub":42}.
const std::string kUser1 = "h.eyJzdWIiOiJ1c2VyLTEifQ.s";
const std::string kUser2 = "h.eyJzdWIiOiJ1c2VyLTIifQ.s";
const std::string kNumericSub = "h.eyJzdWIiOjQyfQ.s";
// The account keys expected in the state file for the subjects of the three tokens above. Tests
// compare against these fixed values, so a change in how a key is derived shows up here instead of
// making stored states look like another account's.
constexpr const char* kUser1Key = "c6c289e49e9c05b2";
constexpr const char* kUser2Key = "d92b69cfb82cecab";
constexpr const char* kNumericKey = "73475cb40a568e8d";

constexpr const char* kEmptyPage = R"({"entries":[],"next_since_ms":0,"has_more":false})";

// Builds an entry whose stamp is in whole seconds, held as text; uploads turn it into
// milliseconds. An empty text is replaced by "text of <id>", so an entry that really has no text
// must be changed after this call.
HistoryEntry entry(std::string id, int stamp, std::string text = "") {
  HistoryEntry e;
  e.id = std::move(id);
  e.timestamp = std::to_string(stamp);
  // Reads e.id, not id, which has been moved from by now.
  e.text = text.empty() ? "text of " + e.id : std::move(text);
  e.duration_secs = 1;
  e.language = "en";
  return e;
}

// Ids run e0, e1, ... with stamps from 1000 upwards, so the list is oldest first. With text_chars
// at 0 each entry gets the default text of entry().
std::vector<HistoryEntry> numbered(int n, std::size_t text_chars = 0) {
  std::vector<HistoryEntry> list;
  for (int i = 0; i < n; ++i)
    list.push_back(entry("e" + std::to_string(i), 1000 + i,
                         text_chars ? std::string(text_chars, 'x') : std::string()));
  return list;
}

// Parses strictly: a body that is not JSON, or lacks "entries" or an "id", throws, so a malformed
// upload cannot pass for an empty one.
std::vector<std::string> ids_in_body(const std::string& body) {
  std::vector<std::string> ids;
  const auto parsed = nlohmann::json::parse(body);
  for (const auto& e : parsed.at("entries")) ids.push_back(e.at("id"));
  return ids;
}

class HistorySyncTest : public ::testing::Test {
 protected:
  // Each call gives a new environment, but its pointers and callbacks lead to the same fixture
  // members. A second HistorySync built from it therefore shares the folder, token, back-off and
  // wake with the member sync.
  HistorySyncEnv env() {
    HistorySyncEnv e;
    e.history_folder = folder;
    e.backoff = &backoff;
    e.wake = &wake;
    // Asked again on later passes, which is how a test changes the account between two of them. An
    // empty token means nobody is signed in.
    e.fetch_token = [this]() -> std::optional<SecretText> {
      std::lock_guard lock(mu);
      if (!token) return std::nullopt;
      return SecretText(*token);
    };
    e.load_settings = [this] {
      Settings s;
      // The slash at the end is deliberate: the tests expect paths such as /api/dictations, so
      // joining address and path must cope with it.
      s.api_url = fake.base_url() + "/";
      s.sync_history = sync_on;
      return s;
    };
    e.log = [this](std::string_view line) {
      std::lock_guard lock(mu);
      lines.emplace_back(line);
    };
    // May run on the loop's thread while the test reads the number, hence the atomic counter.
    e.history_changed = [this] { ++changed_events; };
    e.clock = &real_clock();
    e.device_name = device_name();
    return e;
  }

  // A failed ASSERT leaves only this helper; the test calling it carries on, already marked as
  // failed.
  void put(const std::vector<HistoryEntry>& list) { ASSERT_TRUE(save_history_file(history, list)); }
  // Uses EXPECT and an empty list as fallback, because ASSERT cannot be used in a function that
  // returns a value. The streamed message is evaluated only on failure, so error() is not asked of
  // a good result.
  std::vector<HistoryEntry> local() {
    auto list = load_history_file(history);
    EXPECT_TRUE(list) << list.error();
    return list ? *list : std::vector<HistoryEntry>{};
  }
  // Reads the file anew each time, so the tests see what a pass really saved and not what it holds
  // in memory.
  SyncState state() { return load_sync_state(state_path); }
  void set_state(const SyncState& s) { save_sync_state(state_path, s); }

  // Compares the path without its query; tests that care about since_ms or limit look at the
  // target of the returned requests.
  std::vector<RecordedRequest> sent(std::string_view method, std::string_view path) {
    std::vector<RecordedRequest> out;
    for (auto& r : fake.requests())
      if (r.method == method && r.path == path) out.push_back(r);
    return out;
  }
  // One inner list of ids for each upload request, in the order of the requests, which shows how a
  // batch was split up.
  std::vector<std::vector<std::string>> posted() {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : sent("POST", "/api/dictations/sync")) out.push_back(ids_in_body(r.body));
    return out;
  }
  std::vector<std::string> log_lines() {
    std::lock_guard lock(mu);
    return lines;
  }
  // Takes mu through log_lines(), so it must not be called with mu held: the mutex is not
  // recursive.
  bool logged(std::string_view line) {
    for (const auto& l : log_lines())
      if (l == line) return true;
    return false;
  }
  void serve_uploads(int status = 200) {
    fake.on("POST", "/api/dictations/sync", FakeReply::json(status, R"({"data":{"ok":true}})"));
  }
  // One reply per page, given out in order. The last reply goes on answering once the list is used
  // up, which tests with several passes over a single page count on.
  void serve_pages(std::vector<std::string> pages) {
    std::vector<FakeReply> replies;
    for (auto& p : pages) replies.push_back(FakeReply::json(200, std::move(p)));
    fake.on("GET", "/api/dictations", std::move(replies));
  }

  // The order of these members matters. The paths are built from the ones before them, and sync
  // comes last because env() copies folder while sync is being built; being last, it is also
  // destroyed first, before anything its callbacks use.
  testing::TempDir dir;
  FakeService fake;
  fs::path folder = dir / "cfg";
  fs::path history = folder / "history.json";
  fs::path state_path = folder / "history-sync.json";
  BackoffSlot backoff;
  WakeSignal wake;
  std::mutex mu;
  // Guarded by mu, as is lines.
  std::optional<std::string> token = kUser1;
  bool sync_on = true;
  std::vector<std::string> lines;
  std::atomic<int> changed_events{0};
  HistorySync sync{env()};
};

TEST_F(HistorySyncTest, AccountKeysFromTextAndNumericSubjects) {
  serve_pages({kEmptyPage});
  auto report = sync.sync_history_once();
  EXPECT_TRUE(report.ran);
  EXPECT_FALSE(report.failure);
  EXPECT_EQ(state().account, kUser1Key);
  EXPECT_TRUE(log_lines().empty()) << "a pass that did nothing logs nothing";
  EXPECT_EQ(changed_events, 0);
  {
    // The lock has to end before the pass begins, because fetch_token takes the same mutex on this
    // very thread.
    std::lock_guard lock(mu);
    token = kNumericSub;
  }
  (void)sync.sync_history_once();
  EXPECT_EQ(state().account, kNumericKey);
  {
    std::lock_guard lock(mu);
    token = "no-payload";
  }
  (void)sync.sync_history_once();
  EXPECT_EQ(state().account, kNumericKey) << "a token without a subject changes nothing";
}

TEST_F(HistorySyncTest, UploadsSendTheExactBodyWithTheToken) {
  auto e = entry("17_abc", 1700000000, "Hi \"there\"");
  // The spaces around the stamp must not reach the server: " 1700000000 " becomes created_at_ms
  // 1700000000000, the seconds times 1000.
  e.timestamp = " 1700000000 ";
  e.duration_secs = 3;
  // The upload is expected to name "Linux PC", the device in the body below, and not the name
  // stored in the entry.
  e.device_name = "Elsewhere";
  put({e});
  serve_uploads();
  serve_pages({kEmptyPage});
  auto report = sync.sync_history_once();
  ASSERT_FALSE(report.failure) << report.failure->message;
  auto posts = sent("POST", "/api/dictations/sync");
  ASSERT_EQ(posts.size(), 1u);
  // Compared as a whole string, so the order of the keys (alphabetical), the 3 written as 3.0 and
  // the explicit null for raw_text all count.
  EXPECT_EQ(posts[0].body, R"({"entries":[{"created_at_ms":1700000000000,"device_name":"Linux PC",)"
                           R"("duration_secs":3.0,"id":"17_abc","language":"en","raw_text":null,)"
                           R"("recovered":false,"text":"Hi \"there\""}]})");
  EXPECT_EQ(posts[0].header("Authorization"), "Bearer " + kUser1);
  EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
  EXPECT_TRUE(local()[0].synced);
  ASSERT_EQ(log_lines().size(), 1u);
  EXPECT_TRUE(
      log_lines()[0].starts_with("[history-sync] synced: 1 sent, 0 new from other "
                                 "computers, 0 deletes, "))
      << log_lines()[0];
  EXPECT_EQ(changed_events, 0) << "marking uploads is no change of the list";
}

// After a 413 the batch is cut at half its size rounded down: 5 entries become 2 and 3, sent first
// half first. The first attempt does not count, so sent is 5 and not 10.
TEST_F(HistorySyncTest, TooLargeBatchesAreHalved) {
  put(numbered(5));
  fake.on("POST", "/api/dictations/sync",
          std::vector<FakeReply>{FakeReply::json(413, "{}"), FakeReply::json(200, "{}")});
  serve_pages({kEmptyPage});
  auto report = sync.sync_history_once();
  ASSERT_FALSE(report.failure);
  EXPECT_EQ(posted(), (std::vector<std::vector<std::string>>{
                          {"e0", "e1", "e2", "e3", "e4"}, {"e0", "e1"}, {"e2", "e3", "e4"}}));
  EXPECT_EQ(report.sent, 5u);
  for (const auto& e : local()) EXPECT_TRUE(e.synced) << e.id;
}

TEST_F(HistorySyncTest, RefusedEntriesAreKeptHereOnlyAndMarked) {
  auto list = numbered(3);
  // Nine characters but ten bytes in UTF-8; the log line below says 9, so the length is counted in
  // characters.
  list[1].text = "refused é";
  // Only the id changes. The text is still "text of e2", which is where the 10 chars in the log
  // come from.
  list[2].id = "big";
  put(list);
  // Any batch of more than one is refused as a whole; alone, e1 is refused
  // again and "big" is too large.
  fake.on("POST", "/api/dictations/sync", [](const RecordedRequest& r) {
    auto ids = ids_in_body(r.body);
    if (ids.size() > 1) return FakeReply::json(400, "{}");
    if (ids[0] == "e1") return FakeReply::json(422, "{}");
    if (ids[0] == "big") return FakeReply::json(413, "{}");
    return FakeReply::json(200, "{}");
  });
  serve_pages({kEmptyPage});
  auto report = sync.sync_history_once();
  ASSERT_FALSE(report.failure);
  // A batch answered with 400 goes straight to single entries, unlike the halving after a 413:
  // halving three entries would also have shown a request with e1 and big together.
  EXPECT_EQ(posted(),
            (std::vector<std::vector<std::string>>{{"e0", "e1", "big"}, {"e0"}, {"e1"}, {"big"}}));
  EXPECT_TRUE(logged("[history-sync] server answered 422 to one entry (9 chars); kept here only"));
  EXPECT_TRUE(logged("[history-sync] server answered 413 to one entry (10 chars); kept here only"));
  for (const auto& e : local()) EXPECT_TRUE(e.synced) << e.id;
  EXPECT_EQ(report.sent, 3u) << "refused entries count as sent";
  fake.clear_requests();
  (void)sync.sync_history_once();
  EXPECT_TRUE(posted().empty()) << "a refused entry is not offered again";
}

TEST_F(HistorySyncTest, AServerErrorFailsThePassAndKeepsWhatWasTaken) {
  // 60 entries of 19000 characters make two batches under the body limit.
  put(numbered(60, 19000));
  fake.on("POST", "/api/dictations/sync",
          std::vector<FakeReply>{FakeReply::json(200, "{}"), FakeReply::json(500, "{}")});
  serve_pages({kEmptyPage});
  auto report = sync.sync_history_once();
  ASSERT_TRUE(report.failure);
  auto posts = posted();
  ASSERT_EQ(posts.size(), 2u);
  // Where the first batch ends depends on the body limit, so the test takes the size from the
  // request and checks only that both batches add up to 60 and that exactly the first ones are
  // marked.
  const std::size_t taken = posts[0].size();
  EXPECT_EQ(taken + posts[1].size(), 60u);
  auto after = local();
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].synced, i < taken) << i;
  EXPECT_EQ(log_lines(),
            std::vector<std::string>{"[history-sync] failed, retrying later: server answered 500"});
  EXPECT_TRUE(sent("GET", "/api/dictations").empty()) << "the pass ended at the failure";
  // A 500 fails this pass only. The back-off is for a 503, as the next test shows, so the
  // following pass may try at once.
  EXPECT_FALSE(backoff.active());
  // The next pass offers the rest again.
  fake.clear_requests();
  serve_uploads();
  ASSERT_FALSE(sync.sync_history_once().failure);
  ASSERT_EQ(posted().size(), 1u);
  EXPECT_EQ(posted()[0].size(), 60u - taken);
}

// With a 503 the pass ends with CloudNotAvailable, turns on the shared back-off and logs nothing.
// While that is active the next pass returns with ran false, before it touches the history file or
// the network.
TEST_F(HistorySyncTest, NotAvailableStartsTheBackOffSilently) {
  put(numbered(2));
  serve_uploads(503);
  auto report = sync.sync_history_once();
  ASSERT_TRUE(report.failure);
  EXPECT_EQ(report.failure->code, ErrorCode::CloudNotAvailable);
  EXPECT_TRUE(backoff.active());
  EXPECT_TRUE(log_lines().empty());
  fake.clear_requests();
  fs::remove(history);
  fs::create_directory(history);  // a pass that read the file would fail
  report = sync.sync_history_once();
  EXPECT_FALSE(report.ran);
  EXPECT_TRUE(fake.requests().empty()) << "the next pass sends nothing";
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(HistorySyncTest, WithoutATokenNothingHappens) {
  {
    std::lock_guard lock(mu);
    token.reset();
  }
  // The fields are the download position, the deletes still owed, the flag for a clear still owed,
  // and the account key. Work is queued here so that the last check can prove a pass without a
  // token does not drop it.
  set_state(SyncState{0, {"a"}, true, ""});
  EXPECT_FALSE(sync.sync_history_once().ran);
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(log_lines().empty());
  EXPECT_EQ(state(), (SyncState{0, {"a"}, true, ""}));
}

// Work the user has already asked for does not depend on the setting: the clear goes out first,
// then the deletes in queue order. The state starts without an account key, and the pass takes on
// the signed-in account without dropping the queue, unlike a change from one known account to
// another.
TEST_F(HistorySyncTest, ClearAndDeletesGoOutEvenWithSyncOff) {
  sync_on = false;
  set_state(SyncState{0, {"gone", "a.b", "kept"}, true, ""});
  fake.on("DELETE", "/api/dictations", FakeReply::json(404, "{}"));
  fake.on("DELETE", "/api/dictations/gone", FakeReply::json(404, "{}"));
  fake.on("DELETE", "/api/dictations/kept", FakeReply::json(204, ""));
  auto report = sync.sync_history_once();
  ASSERT_FALSE(report.failure);
  // Counts gone (404) and kept (204). The clear is not part of the number, and a.b is neither sent
  // nor left in the queue.
  EXPECT_EQ(report.deletes_done, 2u) << "404 counts as done; an invalid id is dropped unsent";
  std::vector<std::string> paths;
  for (const auto& r : fake.requests()) paths.push_back(r.method + " " + r.path);
  EXPECT_EQ(paths,
            (std::vector<std::string>{"DELETE /api/dictations", "DELETE /api/dictations/gone",
                                      "DELETE /api/dictations/kept"}));
  EXPECT_EQ(state(), (SyncState{0, {}, false, kUser1Key}));
  auto l = log_lines();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0], "[history-sync] history cleared on the account");
  EXPECT_TRUE(
      l[1].starts_with("[history-sync] synced: 0 sent, 0 new from other computers, "
                       "2 deletes, "))
      << l[1];
}

TEST_F(HistorySyncTest, ADeleteNotAvailableKeepsItAndTheRestQueued) {
  // The key matches the signed-in account, so the queue is not taken for another account's work
  // and dropped.
  set_state(SyncState{0, {"a", "b", "c"}, false, kUser1Key});
  fake.on("DELETE", "/api/dictations/a", FakeReply::json(200, "{}"));
  fake.on("DELETE", "/api/dictations/b", FakeReply::json(503, "{}"));
  auto report = sync.sync_history_once();
  ASSERT_TRUE(report.failure);
  // A delete leaves the saved queue once it is answered, so a is gone although the pass failed; b,
  // which got the 503, and c behind it wait for a later pass in the same order.
  EXPECT_EQ(state().pending_deletes, (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(backoff.active());
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(HistorySyncTest, PagesAreMergedUntilAnEmptyPageEvenWithMoreToCome) {
  // A transcribed file: never uploaded, but the account may list it.
  auto mine = entry("mine", 10);
  mine.source = "upload";
  put({mine});
  // The first page is wrapped in "data" and the second is not; both forms are read. The second is
  // empty but still claims has_more, and the pass has to stop there or it would ask forever.
  serve_pages({R"({"data":{"entries":[{"id":"r1","text":"from afar","created_at_ms":5999,
                 "device_name":"Mac"},{"id":"mine","text":"server copy"}],
                 "next_since_ms":50,"has_more":true}})",
               R"({"entries":[],"next_since_ms":70,"has_more":true})"});
  set_state(SyncState{20, {}, false, kUser1Key});
  auto report = sync.sync_history_once();
  ASSERT_FALSE(report.failure) << report.failure->message;
  auto gets = sent("GET", "/api/dictations");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[0].target, "/api/dictations?since_ms=20&limit=500");
  EXPECT_EQ(gets[1].target, "/api/dictations?since_ms=50&limit=500");
  // Moved from 20 to 50 to 70: the position of the empty last page is taken too.
  EXPECT_EQ(state().since_ms, 70u);
  auto list = local();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "r1");
  // 5999 ms is cut down to whole seconds, giving 5, not rounded to 6. That puts r1 before mine,
  // whose stamp is 10.
  EXPECT_EQ(list[0].timestamp, "5");
  // An id already in the list keeps its local text. It is only marked as synced, and so does not
  // count in new_entries.
  EXPECT_EQ(list[1].text, "text of mine");
  EXPECT_TRUE(list[1].synced);
  EXPECT_EQ(report.new_entries, 1u);
  EXPECT_EQ(changed_events, 1);
  auto l = log_lines();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_TRUE(
      l[0].starts_with("[history-sync] synced: 0 sent, 1 new from other computers, 0 "
                       "deletes, "))
      << l[0];
  // A smaller position never moves it back.
  fake.clear_requests();
  serve_pages({R"({"entries":[],"next_since_ms":3})"});
  (void)sync.sync_history_once();
  EXPECT_EQ(state().since_ms, 70u);
}

TEST_F(HistorySyncTest, APageTheReaderRefusesLeavesTheHistoryUntouched) {
  auto mine = entry("mine", 10);
  // Marked as synced so that the pass has nothing to upload and goes on to the page.
  mine.synced = true;
  put({mine});
  const std::string before = testing::read_text(history);
  // The first entry is fine, the second has no id. A page is taken whole or not at all, so "ok" is
  // not stored and the position stays at 0 instead of moving to 9; the same page is then asked for
  // again.
  serve_pages({R"({"entries":[{"id":"ok","text":"x"},{"text":"no id"}],"next_since_ms":9})"});
  auto report = sync.sync_history_once();
  ASSERT_TRUE(report.failure);
  EXPECT_EQ(report.failure->message, "unexpected answer: missing field `id`");
  EXPECT_EQ(testing::read_text(history), before);
  EXPECT_EQ(state().since_ms, 0u);
  EXPECT_EQ(log_lines(), std::vector<std::string>{
                             "[history-sync] failed, retrying later: unexpected answer: missing "
                             "field `id`"});
  EXPECT_EQ(changed_events, 0);
}

// Each page is saved together with its position before the next one is fetched, so r1 and position
// 5 outlast the failure on page two. The change event and the summary belong to the end of a
// successful pass and are absent here.
TEST_F(HistorySyncTest, ALaterFailingPageKeepsTheFirstButReportsNothing) {
  serve_pages({R"({"entries":[{"id":"r1","text":"x","created_at_ms":1000}],
                 "next_since_ms":5,"has_more":true})",
               "not json"});
  auto report = sync.sync_history_once();
  ASSERT_TRUE(report.failure);
  EXPECT_EQ(report.failure->code, ErrorCode::UnexpectedAnswer);
  EXPECT_EQ(local().size(), 1u);
  EXPECT_EQ(state().since_ms, 5u);
  EXPECT_EQ(changed_events, 0);
  auto l = log_lines();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_TRUE(l[0].starts_with("[history-sync] failed, retrying later: unexpected answer: "));
}

// A page entry with "deleted" removes the local one of the same id. The list has changed, so the
// event is raised, but nothing was sent, new or deleted on the account, so there is no summary
// line. The page also shows that next_since_ms and has_more may be left out.
TEST_F(HistorySyncTest, AMergeThatOnlyRemovesEmitsWithoutASummary) {
  auto mine = entry("mine", 10);
  mine.synced = true;
  put({mine});
  serve_pages({R"({"entries":[{"id":"mine","deleted":true}]})"});
  ASSERT_FALSE(sync.sync_history_once().failure);
  EXPECT_TRUE(local().empty());
  EXPECT_EQ(changed_events, 1);
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(HistorySyncTest, FourHundredFiftyEntriesTakeThreeSweepsAndAnEmptyFourth) {
  put(numbered(450));
  serve_uploads();
  serve_pages({kEmptyPage});
  auto report = sync.sync_history_once();
  ASSERT_FALSE(report.failure);
  auto posts = posted();
  // 450 entries go out as 200, 200 and 50. The sweep that then finds nothing left to send makes no
  // request, so there are three and not four.
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].size(), 200u);
  EXPECT_EQ(posts[1].size(), 200u);
  EXPECT_EQ(posts[2].size(), 50u);
  EXPECT_EQ(posts[2].back(), "e449");
  EXPECT_EQ(report.sent, 450u);
}

TEST_F(HistorySyncTest, SwitchingAccountsNeverCarriesOneAccountsWorkToTheOther) {
  put(numbered(2));
  serve_uploads();
  serve_pages({kEmptyPage});
  fake.on("DELETE", "/api/dictations/e0", FakeReply::json(204, ""));
  ASSERT_FALSE(sync.sync_history_once().failure);
  EXPECT_EQ(posted(), (std::vector<std::vector<std::string>>{{"e0", "e1"}}));
  // Between the passes: the user deletes a synced entry and clears, then
  // another account signs in; one more dictation is made.
  {
    // Works on the same state file as the pass, so what is queued here is what the next pass
    // finds.
    HistorySyncState s(state_path, wake, [] { return true; }, {});
    auto list = local();
    s.queue_history_delete(list[0]);
    // A position other than 0 makes the reset visible: the second account's first download must
    // ask with since_ms=0 and not 900.
    s.advance_sync_since(900);
  }
  auto list = local();
  // The only entry not yet marked as synced, so the only one the second account may be offered.
  list.push_back(entry("e2", 3000));
  put(list);
  {
    std::lock_guard lock(mu);
    token = kUser2;
  }
  fake.clear_requests();
  ASSERT_FALSE(sync.sync_history_once().failure);
  EXPECT_TRUE(logged("[history-sync] a different account signed in; starting its sync fresh"));
  EXPECT_TRUE(sent("DELETE", "/api/dictations/e0").empty()) << "the other account's delete";
  EXPECT_EQ(posted(), (std::vector<std::vector<std::string>>{{"e2"}}))
      << "entries synced to the first account are not offered to the second";
  auto gets = sent("GET", "/api/dictations");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].target, "/api/dictations?since_ms=0&limit=500");
  for (const auto& r : fake.requests()) EXPECT_EQ(r.header("Authorization"), "Bearer " + kUser2);
  EXPECT_EQ(state().account, kUser2Key);
}

// A page far longer than the history (160,000 entries, 9 MB) is folded
// before the history lock is taken: dictations saved while the pass reads
// and merges it go through at once, and every one of them is kept.
TEST_F(HistorySyncTest, AHugePageMergesWhileDictationsAreSaved) {
  // The ids run from r100000 to r259999 with stamps one second apart, so a higher number means a
  // newer entry.
  constexpr int kListed = 160'000;
  std::string page = R"({"entries":[)";
  for (int i = 0; i < kListed; ++i) {
    if (i) page += ',';
    page += R"({"id":"r)" + std::to_string(100000 + i) + R"(","text":"t","created_at_ms":)" +
            std::to_string(1'600'000'000'000LL + i * 1000LL) + "}";
  }
  page += R"(],"next_since_ms":7,"has_more":false})";
  // One listed entry with its comma takes 58 bytes, so 160,000 of them come to about 9.28 million.
  ASSERT_GT(page.size(), 9'000'000u);
  serve_pages({page});
  HistoryStore store(folder, wake);

  std::atomic<bool> done{false};
  HistorySyncReport report;
  // A jthread joins when it is destroyed, so an ASSERT that leaves the test early does not end the
  // process. done and report are declared before it and outlive it; report is read only after the
  // join.
  std::jthread pass([&] {
    report = sync.sync_history_once();
    done = true;
  });
  // The saves start only once the page has been asked for, so that they fall into the time it is
  // read and merged.
  testing::wait_until([&] { return !(sent("GET", "/api/dictations").empty()); },
                      std::chrono::milliseconds(30000), std::chrono::milliseconds(10));
  ASSERT_EQ(sent("GET", "/api/dictations").size(), 1u);
  // Saves one after another while the page is read and merged, each timed;
  // before the merge was folded apart from the list, one of them waited
  // for the whole merge (minutes) under the history lock.
  std::vector<std::string> saved;
  std::chrono::steady_clock::duration slowest{};
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  // At most 200, so that the page's newest entries still have a place.
  while (!done && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (saved.size() >= 200) continue;
    HistoryEntry e = store.new_entry("dictation " + std::to_string(saved.size()), 1, "en", false);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(store.append(e));
    slowest = std::max(slowest, std::chrono::steady_clock::now() - t0);
    // Noted only after append has succeeded, so each id in saved is one the final list must
    // contain.
    saved.push_back(e.id);
  }
  ASSERT_TRUE(done) << "the pass did not end within 3 minutes";
  pass.join();
  ASSERT_FALSE(report.failure) << report.failure->message;
  EXPECT_FALSE(saved.empty()) << "no save was made while the pass ran";
  EXPECT_LT(slowest, std::chrono::seconds(5)) << "a save waited for the merge";

  const auto list = local();
  ASSERT_EQ(list.size(), kHistoryMaxEntries);
  std::set<std::string> ids;
  for (const auto& e : list) ids.insert(e.id);
  for (const auto& id : saved) EXPECT_TRUE(ids.count(id)) << "the dictation " << id << " was lost";
  // The newest of the page fill the rest, oldest first.
  const std::size_t from_page = kHistoryMaxEntries - saved.size();
  EXPECT_EQ(list[0].id, "r" + std::to_string(100000 + kListed - from_page));
  EXPECT_EQ(list[from_page - 1].id, "r" + std::to_string(100000 + kListed - 1));
  EXPECT_TRUE(report.changed);
  EXPECT_EQ(state().since_ms, 7u);
}

// A state file cut off by a crash may hold a delete the account is still
// owed: the pass keeps the file, byte for byte, before it saves over it.
TEST_F(HistorySyncTest, ACutOffStateFileIsKeptAsideBeforeThePassSavesOverIt) {
  // Ends in the middle of a string, so it cannot be parsed, yet a person could still read gone-1
  // in it.
  const std::string cut = R"({"since_ms": 20, "pending_deletes": ["gone-1", "go)";
  testing::write_text(state_path, cut);
  serve_pages({kEmptyPage});
  ASSERT_FALSE(sync.sync_history_once().failure);
  std::vector<fs::path> kept;
  // Searched by the start of the name, because the rest of it is not fixed. Exactly one such file
  // may exist.
  for (const auto& f : fs::directory_iterator(folder))
    if (f.path().filename().string().starts_with("history-sync.corrupt-")) kept.push_back(f.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(testing::read_text(kept[0]), cut);
  EXPECT_TRUE(
      logged("[history-sync] kept the unreadable history-sync.json aside as " + kept[0].string()));
  EXPECT_EQ(state().account, kUser1Key) << "a fresh state is saved in its place";
}

TEST_F(HistorySyncTest, WithSyncOffNothingIsUploadedOrDownloaded) {
  sync_on = false;
  put(numbered(2));
  // The pass does count as run, unlike one without a token, and e0 stays unmarked so that it is
  // still offered once sync is switched on.
  EXPECT_TRUE(sync.sync_history_once().ran);
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_FALSE(local()[0].synced);
}

// The loop on an injected clock: nothing before the first wait, then one
// pass per interval, and a wake cuts the wait short.
TEST_F(HistorySyncTest, LoopRunsOnItsClockAndWakes) {
  ManualClock clock;
  HistorySyncEnv e = env();
  e.clock = &clock;
  // Every page brings one new entry, so every pass ends with the event.
  std::atomic<int> served{0};
  fake.on("GET", "/api/dictations", [&](const RecordedRequest&) {
    // Pass n brings the entry rn at n000 ms. A repeated id would change nothing and raise no
    // event, and the count of passes below would stop.
    const int n = ++served;
    return FakeReply::json(200, R"({"entries":[{"id":"r)" + std::to_string(n) +
                                    R"(","text":"x","created_at_ms":)" + std::to_string(n) +
                                    "000}]}");
  });
  HistorySync loop(e);
  // Counts finished passes by their change event, not requests, since a request is recorded while
  // its pass is still running.
  auto gets = [&] { return static_cast<std::size_t>(changed_events.load()); };
  // Once a pass has ended, a moment for the loop to start its next wait.
  auto wait_for_gets = [&](std::size_t n) {
    testing::wait_until([&] { return !(gets() < n); }, std::chrono::milliseconds(2500),
                        std::chrono::milliseconds(5));
    // Without this pause the clock could be moved before the loop has begun to wait, and that
    // advance would be lost to the new wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return gets();
  };
  loop.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(gets(), 0u);
  // The first wait is 10 s and the interval 120 s: 119 s more must bring no pass, and the one
  // second after that brings the second.
  clock.advance(std::chrono::seconds(10));
  EXPECT_EQ(wait_for_gets(1), 1u);
  clock.advance(std::chrono::seconds(119));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(gets(), 1u);
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(wait_for_gets(2), 2u);
  // A wake (raised twice) is followed, 2 s later, by one pass.
  wake.notify();
  wake.notify();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(gets(), 2u);
  clock.advance(std::chrono::seconds(2));
  EXPECT_EQ(wait_for_gets(3), 3u);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(gets(), 3u) << "two raises count as one";
  loop.stop();
}

// Linux lists each thread of the process under /proc/self/task, with its name in comm. A thread
// that ends during the walk leaves n empty and simply does not match. The kernel keeps at most 15
// characters of a name, so a longer one would not be found.
bool thread_named(const std::string& name) {
  for (const auto& t : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(t.path() / "comm");
    std::string n;
    std::getline(comm, n);
    if (n == name) return true;
  }
  return false;
}

// The program's own wake: sync_history_now reaches the running loop, which
// has a thread of its own and stops promptly.
TEST_F(HistorySyncTest, SyncNowWakesTheRunningLoop) {
  HistorySyncEnv e = env();
  e.wake = nullptr;  // the process's wake
  e.first_wait = std::chrono::milliseconds(0);
  // With an hour between passes, a second request within the 2.5 s allowed can only come from the
  // wake.
  e.interval = std::chrono::hours(1);
  e.after_wake = std::chrono::milliseconds(1);
  serve_pages({kEmptyPage});
  // Hides the fixture's path of the same name. It owns the wake that the loop points to, so it has
  // to be declared before the loop and outlive it.
  HistoryService history(e.history_folder);
  e.wake = &history.sync_wake();
  HistorySync loop(e);
  loop.start();
  auto wait_for_gets = [&](std::size_t n) {
    testing::wait_until([&] { return !(sent("GET", "/api/dictations").size() < n); },
                        std::chrono::milliseconds(2500), std::chrono::milliseconds(5));
    return sent("GET", "/api/dictations").size();
  };
  EXPECT_EQ(wait_for_gets(1), 1u);
  EXPECT_TRUE(thread_named("history-sync"));
  EXPECT_TRUE(sync_history_now(history.sync_wake())->is_null());
  EXPECT_EQ(wait_for_gets(2), 2u);
  const auto before = std::chrono::steady_clock::now();
  loop.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  // The name is gone as soon as stop() returns, so stop() waits for the thread to end and does not
  // merely ask it to.
  EXPECT_FALSE(thread_named("history-sync"));
}

}  // namespace
}  // namespace tv

namespace tv {
namespace {

// Every part the sync uses is handed in: a missing one stops the building
// and is named, nothing stands in for it.
TEST_F(HistorySyncTest, AMissingPartIsNamed) {
  // A name as the failure must give it, and a function that removes just that part from an
  // otherwise complete environment.
  struct Case {
    const char* part;
    void (*clear)(HistorySyncEnv&);
  };
  const Case cases[] = {
      {"the clock", [](HistorySyncEnv& e) { e.clock = nullptr; }},
      {"the sign-in token", [](HistorySyncEnv& e) { e.fetch_token = nullptr; }},
      {"the settings", [](HistorySyncEnv& e) { e.load_settings = nullptr; }},
      {"the log", [](HistorySyncEnv& e) { e.log = nullptr; }},
      {"the history-changed event", [](HistorySyncEnv& e) { e.history_changed = nullptr; }},
      {"the device name", [](HistorySyncEnv& e) { e.device_name.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    // Built anew for each case, so that only one part is missing at a time and the name reported
    // is certain to be that one.
    HistorySyncEnv e = env();
    c.clear(e);
    testing::expect_missing_part(c.part, [&] { HistorySync loop(e); });
  }
}

// Shutdown cancels a download that hangs, and says nothing about it.
TEST_F(HistorySyncTest, StopCancelsARequestInFlight) {
  HistorySyncEnv e = env();
  e.first_wait = std::chrono::milliseconds(0);
  FakeReply hang = FakeReply::json(200, kEmptyPage);
  // The server takes the request but holds back even the headers, so the pass stays blocked in the
  // download until it is cancelled or the reply is released.
  hang.stall = testing::Stall::BeforeHeaders;
  fake.on("GET", "/api/dictations", hang);
  HistorySync loop(e);
  loop.start();
  // stop() must come while the request is under way; called earlier, it might end the loop before
  // any download and prove nothing.
  testing::wait_until([&] { return !(sent("GET", "/api/dictations").empty()); },
                      std::chrono::milliseconds(2500), std::chrono::milliseconds(5));
  ASSERT_EQ(sent("GET", "/api/dictations").size(), 1u);
  const auto before = std::chrono::steady_clock::now();
  loop.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_TRUE(log_lines().empty());
  // Released only after the checks, so that the reply cannot be what let stop() return.
  fake.release_stalled();
}

}  // namespace
}  // namespace tv
