/*
 * Checks how the sync state is written, read back and edited on real files in temporary folders.
 * Tests of the plain functions turn text into a SyncState and back, while the fixture tests call
 * HistorySyncState operations and then look at three results: the bytes on disk, the wake signal
 * and the captured log lines. HistorySyncState keeps no copy of the state in memory, so a test can
 * replace the file between two calls and the next call works from the new content.
 */
#include "history/history_sync_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "history/history_commands.h"
#include "history/history_file.h"
#include "history/history_service.h"
#include "history/history_store.h"
#include "platform/app_log.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// With `synced` left false, queue_history_delete also asks the sync switch; with true it skips
// that question, so the flag picks which rule a test exercises.
HistoryEntry entry_with_id(std::string id, bool synced = false) {
  HistoryEntry e;
  e.id = std::move(id);
  e.timestamp = "1";
  e.text = "t";
  e.synced = synced;
  return e;
}

// `state` is declared last because its constructor copies `path` and takes the address of `wake`,
// and members are initialized in declaration order. Its lambdas capture `this`, so flipping
// `sync_on` in the middle of a test takes effect at the next delete.
class SyncStateTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path path = dir / "h/history-sync.json";
  WakeSignal wake;
  bool sync_on = true;
  std::vector<std::string> lines;
  HistorySyncState state{path, wake, [this] { return sync_on; },
                         [this](std::string_view l) { lines.emplace_back(l); }};
};

// Goes through the history command rather than HistorySyncState, so it also covers the path from
// the store to the state file and to the service's own wake signal. The text is compared byte for
// byte, including the missing final newline.
TEST(SyncStateFile, ClearFromNoFileWritesTheExactLayout) {
  testing::TempDir dir;
  ::tv::testing::TestFolders folders{dir / "roaming", dir / "local"};
  HistoryService history{history_folder(folders)};
  HistoryStore store = history.store();
  const fs::path file = store.path().parent_path() / "history-sync.json";
  ASSERT_FALSE(fs::exists(file));
  ASSERT_TRUE(clear_history_cmd(store)->is_null());
  EXPECT_EQ(read_text(file),
            "{\n  \"since_ms\": 0,\n  \"pending_deletes\": [],\n  \"clear_pending\": true,\n"
            "  \"account\": \"\"\n}");
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  EXPECT_TRUE(history.sync_wake().take());
}

TEST(SyncStateFile, WrittenFormWithIdsAndAccount) {
  // The number is 2^64 - 1, the largest since_ms there is. Passing through a double on the way out
  // or back would round it, and the round trip below would no longer match.
  SyncState s{18446744073709551615ull, {"a", "b-2"}, false, "c6c289e49e9c05b2"};
  EXPECT_EQ(
      sync_state_text(s),
      "{\n  \"since_ms\": 18446744073709551615,\n  \"pending_deletes\": [\n    \"a\",\n"
      "    \"b-2\"\n  ],\n  \"clear_pending\": false,\n  \"account\": \"c6c289e49e9c05b2\"\n}");
  EXPECT_EQ(parse_sync_state(sync_state_text(s)), s);
}

// A text is taken whole or not at all. The rows with a wrongly typed value also carry a valid
// non-default one, so a reader that kept the good half, say account "k" beside since_ms -1, would
// differ from the default and fail.
TEST(SyncStateFile, LenientReadTable) {
  const SyncState defaults;
  SyncState nine{9, {"x"}, true, "k"};
  struct Case {
    const char* text;
    SyncState want;
  } cases[] = {
      {R"({"since_ms":9,"pending_deletes":["x"],"clear_pending":true,"account":"k"})", nine},
      {R"({"account":"k","clear_pending":true,"pending_deletes":["x"],"since_ms":9})", nine},
      {R"({"since_ms":9,"pending_deletes":["x"],"clear_pending":true,"account":"k","extra":[1]})",
       nine},
      {"{}", defaults},
      {R"({"since_ms":5})", SyncState{5, {}, false, ""}},
      {" {\"since_ms\":9,\"pending_deletes\":[\"x\"],\"clear_pending\":true,\"account\":\"k\"}\n ",
       nine},
      // Each of these reads as the default state.
      {R"({"since_ms":-1,"account":"k"})", defaults},
      {R"({"since_ms":1.5,"account":"k"})", defaults},
      {R"({"since_ms":1e3,"account":"k"})", defaults},
      {R"({"since_ms":18446744073709551616,"account":"k"})", defaults},
      {R"({"since_ms":"9","account":"k"})", defaults},
      {R"({"since_ms":9,"account":null})", defaults},
      {R"({"since_ms":9,"account":7})", defaults},
      {R"({"since_ms":9,"pending_deletes":[1]})", defaults},
      {R"({"since_ms":9,"pending_deletes":"a"})", defaults},
      {R"({"since_ms":9,"clear_pending":"true"})", defaults},
      {R"({"since_ms":9,"since_ms":10})", defaults},
      {R"({"since_ms":9} x)", defaults},
      {R"([{"since_ms":9}])", defaults},
      {"\xEF\xBB\xBF{\"since_ms\":9}", defaults},
      {"", defaults},
      {"{\"since_ms\":9", defaults},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_sync_state(c.text), c.want) << c.text;
}

TEST_F(SyncStateTest, OnlyRegularFilesUnderTheCapAreRead) {
  const std::string good = R"({"since_ms":9})";
  write_text(dir / "real.json", good);
  fs::create_directories(path.parent_path());
  // The link's target is a valid state with since_ms 9, so following the link would give 9 instead
  // of 0.
  fs::create_symlink(dir / "real.json", path);
  EXPECT_EQ(load_sync_state(path).since_ms, 0u) << "a link is not followed";
  fs::remove(path);
  fs::create_directory(path);
  EXPECT_EQ(load_sync_state(path).since_ms, 0u) << "a folder reads as absent";
  fs::remove(path);
  // Trailing spaces are valid JSON, so only the length can reject this text: it is 14 bytes over
  // the cap. The same object without the padding reads as 9 just below.
  write_text(path, good + std::string(kMaxSyncStateBytes, ' '));
  EXPECT_EQ(load_sync_state(path).since_ms, 0u) << "a file over the cap reads as absent";
  write_text(path, good);
  EXPECT_EQ(load_sync_state(path).since_ms, 9u);
  // Opening a pipe for reading normally blocks until a writer appears, and none ever does here, so
  // a blocking open would hang the test rather than fail it.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(load_sync_state(dir / "fifo"), SyncState{}) << "a pipe is not waited on";
}

TEST_F(SyncStateTest, DeletesAreQueuedOnceInOrderAndWakeEachTime) {
  state.queue_history_delete(entry_with_id("b"));
  EXPECT_TRUE(wake.take());
  state.queue_history_delete(entry_with_id("a"));
  state.queue_history_delete(entry_with_id("b"));
  EXPECT_TRUE(wake.take()) << "the same id again still writes and wakes";
  // The second "b" is found already in the list and is not appended, so the first queueing decides
  // the order.
  EXPECT_EQ(state.load().pending_deletes, (std::vector<std::string>{"b", "a"}));
  state.queue_history_clear();
  EXPECT_TRUE(wake.take());
  // Clearing the whole account history covers the single deletes too, so "b" and "a" leave the
  // queue when the clear is recorded.
  EXPECT_EQ(state.load(), (SyncState{0, {}, true, ""}));
}

TEST_F(SyncStateTest, DeletesThatAreNotOwedTouchNothing) {
  // The entries are marked synced so that the sync switch is not consulted and only the id rule
  // can turn them away. The 65-character id is one too long; the 64-character one further down is
  // accepted.
  for (std::string id : {std::string("a b"), std::string(65, 'x'), std::string(""),
                         std::string("a.b"), std::string("\xC3\xA9")}) {
    state.queue_history_delete(entry_with_id(id, true));
    EXPECT_FALSE(wake.take()) << id;
  }
  sync_on = false;
  state.queue_history_delete(entry_with_id("never-synced"));
  EXPECT_FALSE(wake.take());
  // This also covers the rejected ids above: the check comes before the edit, and any edit would
  // have created the file.
  EXPECT_FALSE(fs::exists(path)) << "no file access at all";
  state.queue_history_delete(entry_with_id(std::string(64, 'y'), true));
  EXPECT_TRUE(wake.take()) << "an entry the account holds is removed whatever the setting";
  EXPECT_EQ(state.load().pending_deletes, (std::vector<std::string>{std::string(64, 'y')}));
}

TEST_F(SyncStateTest, PassEdits) {
  // The repeated "a" can only come from a file written by other means, since queueing skips
  // duplicates. Reading keeps both copies, and forget_pending_delete later erases every match,
  // leaving just "b".
  write_text(path, R"({"since_ms":9,"pending_deletes":["a","b","a"],"extra":true})");
  state.advance_sync_since(5);
  EXPECT_EQ(state.load().since_ms, 9u) << "never goes back";
  EXPECT_EQ(read_text(path).find("extra"), std::string::npos) << "unknown keys go at the next edit";
  state.advance_sync_since(12);
  EXPECT_EQ(state.load().since_ms, 12u);
  state.forget_pending_delete("a");
  EXPECT_EQ(state.load().pending_deletes, (std::vector<std::string>{"b"}));
  // The null account makes the whole text unreadable, so its clear_pending is not picked up
  // either. The edit starts from the default state, which is what gets saved.
  write_text(path, R"({"clear_pending":true,"account":null})");
  state.finish_pending_clear();
  EXPECT_EQ(read_text(path), sync_state_text(SyncState{})) << "an invalid file is replaced";
  // Each pass records its account through an edit. If that raised the wake, every pass would bring
  // on the next one after the short wake delay instead of the full interval.
  EXPECT_FALSE(wake.take()) << "the pass's own edits wake nothing";
}

TEST_F(SyncStateTest, AccountRule) {
  write_text(path, R"({"since_ms":7,"pending_deletes":["a","b"]})");
  state.record_sync_account("");
  EXPECT_EQ(state.load(), (SyncState{7, {"a", "b"}, false, ""}));
  EXPECT_EQ(read_text(path), sync_state_text(state.load())) << "rewritten all the same";
  state.record_sync_account("c6c289e49e9c05b2");
  EXPECT_EQ(state.load(), (SyncState{7, {"a", "b"}, false, "c6c289e49e9c05b2"}))
      << "the first account adopts the state";
  state.record_sync_account("c6c289e49e9c05b2");
  state.record_sync_account("");
  EXPECT_TRUE(lines.empty());
  // Gives the first account a pending clear and a position of 40, so that the reset is visible in
  // both. Carried over, the clear would wipe the second account's history, and the position would
  // skip its older entries.
  state.queue_history_clear();
  state.advance_sync_since(40);
  state.record_sync_account("d92b69cfb82cecab");
  EXPECT_EQ(state.load(), (SyncState{0, {}, false, "d92b69cfb82cecab"}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[history-sync] a different account signed in; starting its sync fresh");
  state.record_sync_account("d92b69cfb82cecab");
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(SyncStateTest, AFailedWriteKeepsTheOldFile) {
  state.advance_sync_since(3);
  const std::string before = read_text(path);
  // A folder in the temporary file's place makes the write fail.
  fs::create_directory(path.parent_path() / "history-sync.json.tmp");
  // The save reports nothing, so the change to 4 is simply lost. The new text goes to the
  // temporary name first, which is why the old file with 3 survives intact.
  state.advance_sync_since(4);
  EXPECT_EQ(read_text(path), before);
  EXPECT_EQ(state.load().since_ms, 3u);
}

// The files the folder holds under the kept name.
std::vector<fs::path> kept_files(const fs::path& folder) {
  std::vector<fs::path> kept;
  std::error_code ec;
  // With the error code overload a folder that cannot be opened gives an empty range instead of an
  // exception.
  for (const auto& f : fs::directory_iterator(folder, ec))
    if (f.path().filename().string().starts_with("history-sync.corrupt-")) kept.push_back(f.path());
  return kept;
}

// A file that is there but reads as nothing may still hold a delete owed to
// the account: the first edit moves it aside under a name of its own (the
// thing itself, never what a link points at) and says so, then saves.
TEST_F(SyncStateTest, AnUnreadableFileIsKeptAsideBeforeTheFirstSaveOverIt) {
  const fs::path folder = path.parent_path();
  const fs::path target = dir / "elsewhere.json";
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string bytes;  // what the kept file holds; empty: not a regular file
  };
  // Cut in the middle of the second id. Even the complete "gone-1" is not recovered into the new
  // state; it survives only in the kept file.
  const std::string cut = R"({"since_ms": 9, "pending_deletes": ["gone-1", "gon)";
  const std::string wrong_type = R"({"since_ms":9,"pending_deletes":["gone-1"],"account":null})";
  // A parser that lets the last key win would read an empty queue here and silently drop "gone-1".
  const std::string repeated = R"({"pending_deletes":["gone-1"],"pending_deletes":[]})";
  const std::string too_long =
      R"({"pending_deletes":["gone-1"]})" + std::string(kMaxSyncStateBytes, ' ');
  const std::vector<Case> cases = {
      {"cut off", [&] { write_text(path, cut); }, cut},
      {"a value of the wrong type", [&] { write_text(path, wrong_type); }, wrong_type},
      {"a repeated key", [&] { write_text(path, repeated); }, repeated},
      {"longer than the cap", [&] { write_text(path, too_long); }, too_long},
      {"a link",
       [&] {
         write_text(target, R"({"pending_deletes":["gone-1"]})");
         fs::create_symlink(target, path);
       },
       ""},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty folder for each case makes the count of exactly one kept file meaningful. The
    // link's target lies outside this folder, so it outlasts the loop and can be checked
    // afterwards.
    fs::remove_all(folder);
    fs::create_directories(folder);
    lines.clear();
    c.plant();
    state.queue_history_delete(entry_with_id("new-1"));
    const auto kept = kept_files(folder);
    ASSERT_EQ(kept.size(), 1u);
    // The link and the pipe have no bytes to compare: reading the kept pipe would block, and the
    // link is checked through its target after the loop.
    if (!c.bytes.empty()) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(kept[0])));
      EXPECT_EQ(read_text(kept[0]), c.bytes);
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "[history-sync] kept the unreadable history-sync.json aside as " + kept[0].string());
    EXPECT_EQ(state.load().pending_deletes, std::vector<std::string>{"new-1"})
        << "the change is saved in a fresh file";
    // The next edit finds its own file: nothing more is kept.
    state.advance_sync_since(4);
    EXPECT_EQ(kept_files(folder).size(), 1u);
    EXPECT_EQ(lines.size(), 1u);
  }
  EXPECT_EQ(read_text(target), R"({"pending_deletes":["gone-1"]})")
      << "a link's target is untouched";

  // A second damaged file is kept beside the first, never over it.
  fs::remove_all(folder);
  write_text(path, cut);
  state.finish_pending_clear();
  // The edit before this left a valid file, so it has to be damaged again. The extra "x" tells the
  // two kept files apart, and the multiset makes directory order irrelevant.
  write_text(path, cut + "x");
  state.finish_pending_clear();
  std::multiset<std::string> kept_bytes;
  for (const auto& f : kept_files(folder)) kept_bytes.insert(read_text(f));
  EXPECT_EQ(kept_bytes, (std::multiset<std::string>{cut, cut + "x"}));
  lines.clear();

  // A missing file, a valid one, and a folder in the file's place (the save
  // fails over it) keep nothing aside.
  fs::remove_all(folder);
  state.advance_sync_since(1);
  write_text(path, R"({"since_ms":3,"extra":1})");
  state.advance_sync_since(5);
  fs::remove(path);
  // A folder does count as unreadable, but keep_unreadable_aside returns early for it without
  // moving or logging anything, and the save over it then fails quietly.
  fs::create_directory(path);
  state.advance_sync_since(6);
  EXPECT_TRUE(kept_files(folder).empty());
  // The streamed `lines[0]` is evaluated only when the expectation fails, which is when there is a
  // first line to show.
  EXPECT_TRUE(lines.empty()) << lines[0];
}

}  // namespace
}  // namespace tv
