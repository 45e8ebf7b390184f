/*
 * Exercises the history store against real files and checks both what it returns and what it
 * leaves behind: JSON text, copies of damaged files, log lines, the wake signal and the changes
 * owed to the account. The store tests share a fixture that ties a store to a settable clock, a
 * sync state and a wake; put fills the file without going through the store, so seeding raises no
 * wake and owes nothing. The recent-words rule is tested as a plain function over lists with a
 * given time. The last test runs writers and a reader in parallel through the history service.
 */
#include "history/history_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "history/history_commands.h"
#include "history/history_file.h"
#include "history/history_service.h"
#include "platform/app_log.h"
#include "runtime/strict_json.h"
#include "support/profile_home.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// The second at which the fixture's clock starts. Tests derive expected ids, stamps and the names
// of set-aside files from it, so it must stay in step with the clock.
constexpr std::int64_t kNow = 1'700'000'500;

HistoryEntry entry(std::string id, std::int64_t stamp, std::string text) {
  HistoryEntry e;
  e.id = std::move(id);
  e.timestamp = std::to_string(stamp);
  e.text = std::move(text);
  e.duration_secs = 1.0;
  e.language = "en";
  return e;
}

// Reduces a list to its ids in list order, so one comparison checks membership, order and
// duplicates together.
std::vector<std::string> ids(const std::vector<HistoryEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.id);
  return out;
}

// The order of the members matters: they are built as declared, sync is handed wake, and store is
// handed sync. The folder and clock come from the base class, which is built before them.
class HistoryStoreTest : public ::testing::Test, protected testing::HistoryHome {
 protected:
  HistoryStoreTest() : HistoryHome(kNow) {}
  // The sync side of this history, with a wake of its own.
  WakeSignal wake;
  HistorySyncState sync{folder / "history-sync.json", wake, [] { return true; }, {}};
  HistoryStore store{folder, clock, sync};
  std::vector<std::string> deleted() const { return sync.load().pending_deletes; }

  // Writes the list straight to the store's path. A failed assertion here ends only this helper,
  // not the test that called it.
  void put(const std::vector<HistoryEntry>& list) {
    ASSERT_TRUE(save_history_file(store.path(), list).ok());
  }
};

TEST_F(HistoryStoreTest, NewEntriesAreStampedAndGetRandomIds) {
  auto a = store.new_entry("one", 2.5, "en", false);
  auto b = store.new_entry("two", NAN, "de", true, std::string("upload"), std::string("f.wav"));
  EXPECT_EQ(a.timestamp, std::to_string(kNow));
  EXPECT_TRUE(std::regex_match(a.id, std::regex(std::to_string(kNow) + "_[0-9a-f]{12}"))) << a.id;
  // The 13 is the underscore plus 12 hex digits: a ten-digit stamp gives an id of 23 characters.
  EXPECT_EQ(a.id.size(), a.timestamp.size() + 13);
  EXPECT_NE(a.id, b.id) << "the random part tells entries of one second apart";
  EXPECT_EQ(b.duration_secs, 0.0) << "a non-finite duration is stored as 0";
  EXPECT_TRUE(b.recovered);
  EXPECT_EQ(b.source, "upload");
  EXPECT_FALSE(b.synced);
  EXPECT_FALSE(b.device_name);
  // Ten seconds before the epoch would be -10; the stamp is held at 0 instead of going negative.
  clock.set_system_now(SystemTime{std::chrono::seconds(-10)});
  EXPECT_EQ(store.new_entry("x", 0, "en", false).timestamp, "0") << "before 1970 reads as 0";
}

TEST_F(HistoryStoreTest, AddingKeepsTheNewest1000InOrder) {
  std::vector<HistoryEntry> list;
  // The list starts exactly full. One addition makes 1001 entries, so e0 drops out, e1 becomes the
  // first, e999 moves to index 998 and the new entry takes index 999.
  for (int i = 0; i < 1000; ++i) list.push_back(entry("e" + std::to_string(i), 100 + i, "t"));
  put(list);
  EXPECT_TRUE(store.record_transcription("newest", std::nullopt, 1.0, "en", false).ok());
  auto after = store.read();
  ASSERT_EQ(after.size(), 1000u);
  EXPECT_EQ(after.front().id, "e1");
  EXPECT_EQ(after[998].id, "e999");
  EXPECT_EQ(after.back().text, "newest");
  EXPECT_TRUE(wake.take()) << "an addition wakes the sync loop";

  list.clear();
  // A file already over the limit is cut back in one step: 1200 entries plus one are 1201, so the
  // oldest 201, h0 to h200, go and h201 leads.
  for (int i = 0; i < 1200; ++i) list.push_back(entry("h" + std::to_string(i), 100 + i, "t"));
  put(list);
  EXPECT_TRUE(store.record_transcription("later", std::nullopt, 1.0, "en", false).ok());
  after = store.read();
  ASSERT_EQ(after.size(), 1000u);
  EXPECT_EQ(after.front().id, "h201");
  EXPECT_EQ(after.back().text, "later");
}

// A dictation's entry carries its recording's id in the file (after every
// other key), so a copy of the recording left by a crash is known to be in;
// the pages' form leaves it out, and a file written before it reads as ever.
TEST_F(HistoryStoreTest, ADictationEntryCarriesItsRecordingIdInTheFileOnly) {
  EXPECT_FALSE(store.holds_recording("1797554222453"));
  ASSERT_TRUE(
      store.record_transcription("said", std::nullopt, 1.5, "en", false, "1797554222453").ok());
  // An entry added without a recording id, to show that the field stays unset on reading back.
  ASSERT_TRUE(store.record_transcription("older kind", std::nullopt, 1.0, "en", false).ok());
  EXPECT_TRUE(store.holds_recording("1797554222453"));
  EXPECT_FALSE(store.holds_recording("1797554222454"));
  // An absent id is not the same as an empty one: the second entry has none, and still an empty
  // query must not match it.
  EXPECT_FALSE(store.holds_recording(""));
  const std::string text = read_text(store.path());
  // The closing brace directly after the recording id, with no comma between, is what shows that
  // it is the last key of the entry.
  EXPECT_NE(text.find("    \"language\": \"en\",\n    \"recording_id\": \"1797554222453\"\n  }"),
            std::string::npos)
      << text;
  const auto list = store.read();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].recording_id, std::optional<std::string>("1797554222453"));
  EXPECT_FALSE(list[1].recording_id);
  EXPECT_EQ(history_entry_to_json(list[0]).count("recording_id"), 0u);
}

TEST_F(HistoryStoreTest, RawTextIsKeptOnlyWhenItDiffers) {
  // Raw text is compared exactly, so a difference in case alone keeps it. An empty raw text is a
  // value that differs from "Hello.", so it is kept as empty and not treated as absent.
  struct Case {
    std::string text;
    std::optional<std::string> raw;
    std::optional<std::string> kept;
  } cases[] = {
      {"Hello.", std::nullopt, std::nullopt},
      {"Hello.", "Hello.", std::nullopt},
      {"Hello.", "hello.", "hello."},
      {"Hello.", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(store.record_transcription(c.text, c.raw, 1.0, "en", false).ok());
  auto list = store.read();
  ASSERT_EQ(list.size(), std::size(cases));
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].raw_text, cases[i].kept) << i;
}

TEST_F(HistoryStoreTest, FileTranscriptionIsAnUploadEntryAndGivesItsId) {
  auto id = store.record_file_transcription("from file", 0, "en", "talk.mp3");
  ASSERT_TRUE(id.ok()) << id.error();
  auto list = store.read();
  ASSERT_EQ(list.size(), 1u);
  // The returned id must be the stored one, since it is the caller's handle on the entry, for
  // example to delete it later.
  EXPECT_EQ(list[0].id, *id);
  EXPECT_EQ(list[0].source, "upload");
  EXPECT_EQ(list[0].file_name, "talk.mp3");
  EXPECT_FALSE(list[0].recovered);
}

TEST_F(HistoryStoreTest, SearchTable) {
  put({entry("a", 1, "Hello World, we said"), entry("b", 2, "say hello world now"),
       entry("c", 3, "hello  world twice spaced"), entry("d", 4, "world hello"),
       entry("e", 5, "Crème BRÛLÉE"), entry("f", 6, "creme brulee"), entry("g", 7, "ΟΔΟΣ"),
       entry("h", 8, "nospace")});
  // This entry has the word "hidden" only in its raw text and file name. The query "hidden" must
  // find nothing, which shows that search looks at the text field alone.
  auto raw = entry("i", 9, "plain");
  raw.raw_text = "hidden";
  raw.file_name = "hidden.wav";
  auto list = store.read();
  list.push_back(raw);
  put(list);
  // Expected ids stand in file order. The single blank is searched for literally and not trimmed:
  // it finds a to f, whose texts contain a blank, and leaves out g, h and i. The empty query keeps
  // all nine.
  struct Case {
    std::string query;
    std::vector<std::string> want;
  } cases[] = {
      {"HELLO", {"a", "b", "c", "d"}},
      {"ELL", {"a", "b", "c", "d"}},  // inside a longer word
      {"hello world", {"a", "b"}},    // words in a row, one blank
      {"world hello", {"d"}},
      {"crème", {"e"}},
      {"BRÛLÉE", {"e"}},  // accented capitals lower-case to their small forms
      {"brulee", {"f"}},  // no accent folding: the plain letters are other letters
      {"οδος", {"g"}},    // full lower-casing gives the final sigma
      {" ", {"a", "b", "c", "d", "e", "f"}},
      {"", {"a", "b", "c", "d", "e", "f", "g", "h", "i"}},
      {"hidden", {}},
      {"absent", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(store.search(c.query)), c.want) << c.query;
}

TEST_F(HistoryStoreTest, SearchOfAnUnchangedFileFollowsTheFileWhenItChanges) {
  // Files older than the settle time are kept and searched without reading
  // them again; a replaced file is read and searched afresh.
  const auto settle = [&](int seconds_ago) {
    // Backdates the file so that it counts as settled without the test having to wait.
    fs::last_write_time(store.path(),
                        fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
  };
  put({entry("a", 1, "Hello there"), entry("b", 2, "nothing"), entry("c", 3, "HELLO again")});
  settle(30);
  // The second round repeats the queries on an unchanged file, where a kept list may answer.
  // Alternating two queries also shows that one result does not leak into the next.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(ids(store.search("hello")), (std::vector<std::string>{"a", "c"})) << round;
    EXPECT_EQ(ids(store.search("NOTHING")), (std::vector<std::string>{"b"})) << round;
  }
  put({entry("d", 4, "hello once more"), entry("e", 5, "bye")});
  // A different age from the first file's 30 seconds, so the two files differ in modification time
  // as well as in content.
  settle(20);
  EXPECT_EQ(ids(store.search("hello")), (std::vector<std::string>{"d"}));
  EXPECT_EQ(ids(store.search("bye")), (std::vector<std::string>{"e"}));
  EXPECT_EQ(ids(store.search("")), (std::vector<std::string>{"d", "e"}));
}

TEST_F(HistoryStoreTest, DeleteRemovesOneEntryAndTellsTheSyncSide) {
  put({entry("a", 1, "x"), entry("b", 2, "y"), entry("c", 3, "z")});
  auto before = fs::last_write_time(store.path());
  // Ids are matched exactly, so a capital B does not name entry b. The failed delete must leave
  // the file, the owed deletes and the wake untouched.
  auto missing = store.delete_entry("B");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Entry not found");
  EXPECT_EQ(fs::last_write_time(store.path()), before) << "the file is not rewritten";
  EXPECT_TRUE(deleted().empty());
  EXPECT_FALSE(wake.take());
  ASSERT_TRUE(store.delete_entry("b").ok());
  EXPECT_EQ(ids(store.read()), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(deleted(), (std::vector<std::string>{"b"})) << "its removal is owed to the account";
  EXPECT_TRUE(wake.take());
}

TEST_F(HistoryStoreTest, ClearingAnEmptyHistorySavesAndLogs) {
  // Nothing was put first: clearing works without earlier entries, still writes an empty array and
  // still owes a clear to the account.
  ASSERT_TRUE(store.clear().ok());
  EXPECT_EQ(read_text(store.path()), "[]");
  EXPECT_NE(log().find("[history] cleared by the user (0 entries)"), std::string::npos) << log();
  EXPECT_TRUE(sync.load().clear_pending);
  EXPECT_TRUE(wake.take());
  put({entry("a", 1, "x"), entry("b", 2, "y")});
  ASSERT_TRUE(store.clear().ok());
  // The count in the log is that of the list before clearing, so clear has to load the old list
  // before it saves the empty one.
  EXPECT_NE(log().find("[history] cleared by the user (2 entries)"), std::string::npos);
  EXPECT_TRUE(sync.load().clear_pending);
  EXPECT_TRUE(wake.take());
}

TEST_F(HistoryStoreTest, DamagedFileListsEmptyAndAnAdditionStartsAfresh) {
  // JSON cut off in the middle of an entry. Reading gives an empty list, but the damaged file is
  // kept under a name stamped with the clock's second.
  write_text(store.path(), "[{\"id\":");
  EXPECT_TRUE(store.read().empty());
  EXPECT_TRUE(fs::exists(folder / ("history.corrupt-" + std::to_string(kNow) + ".json")));
  // The clock has not moved, so this second damaged file would get the same name as the first. It
  // gets the suffix -2, and the earlier copy is not overwritten.
  write_text(store.path(), "not json");
  EXPECT_TRUE(store.record_transcription("fresh", std::nullopt, 1.0, "en", false).ok());
  auto list = store.read();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].text, "fresh");
  EXPECT_TRUE(fs::exists(folder / ("history.corrupt-" + std::to_string(kNow) + "-2.json")));
}

TEST_F(HistoryStoreTest, UnreadableFileFailsChangesWithTheReadText) {
  // The system refuses to open the file (a loop of links).
  fs::create_directories(store.path().parent_path());
  // A link to itself makes every open fail, whatever the user's rights. Unlike damaged content,
  // this is a read failure: changes must stop with an error and not start from an empty list.
  fs::create_symlink(store.path(), store.path());
  EXPECT_FALSE(store.record_transcription("lost", std::nullopt, 1.0, "en", false).ok())
      << "the caller learns of the failure and keeps the recording";
  EXPECT_NE(log().find("[history] not saving this transcription: can't read history (read: "
                       "Too many levels of symbolic links)"),
            std::string::npos)
      << log();
  EXPECT_FALSE(wake.take()) << "a failed addition wakes nothing";
  EXPECT_TRUE(store.read().empty());
  // Delete and clear pass the load's text on as it is, while additions wrap it in "can't read
  // history (...)", as the last check of this test shows.
  EXPECT_EQ(store.delete_entry("x").error(), "read: Too many levels of symbolic links");
  EXPECT_EQ(store.clear().error(), "read: Too many levels of symbolic links");
  // The sync state file must not even exist: the account is told only after a successful save,
  // otherwise it would drop entries that are still here.
  EXPECT_FALSE(fs::exists(sync.path())) << "a failed clear or delete owes nothing";
  EXPECT_FALSE(wake.take());
  auto id = store.record_file_transcription("f", 0, "en", "f.wav");
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error(), "can't read history (read: Too many levels of symbolic links)");
}

TEST(RecentWords, WindowAndOrderRules) {
  // With this time the window begins at second 9,820: an entry 180 seconds old is stamped 9,820
  // and counts, one 181 seconds old is stamped 9,819 and does not.
  const std::uint64_t now = 10'000;
  auto at = [&](std::uint64_t ago, std::string text) {
    return entry("x", static_cast<std::int64_t>(now - ago), std::move(text));
  };
  auto upload = at(10, "upload");
  upload.source = "upload";
  auto recovered = at(10, "recovered");
  recovered.recovered = true;
  // Stamped 10,005, five seconds after now, as after a clock set back. It is passed over and does
  // not end the walk.
  auto future = entry("f", now + 5, "future");
  auto unstamped = at(0, "unstamped");
  unstamped.timestamp = "soon";
  // The walk goes from the newest entry back. Uploads, recovered, future and unstamped entries are
  // skipped, so "kept" is still reached behind them. An entry that is too old stops it: "stale"
  // hides "hidden", though that one is only 10 seconds old.
  struct Case {
    std::vector<HistoryEntry> list;
    std::optional<std::string> want;
    const char* why;
  } cases[] = {
      {{}, std::nullopt, "empty history"},
      {{at(181, "old"), at(100, "new")}, "new", "older than 180 s is out"},
      {{at(180, "edge"), at(0, "now")}, "edge now", "both bounds are inclusive"},
      {{at(10, "a  b"), at(5, "c\u3000\nd")}, "a b c d", "words in order, single blanks"},
      {{at(10, "kept"), upload, recovered, future, unstamped}, "kept", "skipped entries"},
      {{at(10, "hidden"), at(500, "stale"), at(5, "last")}, "last", "an old entry ends the walk"},
      {{at(5, std::string(601, 'w'))}, std::nullopt, "a newest word over 600 gives none"},
  };
  for (const auto& c : cases) EXPECT_EQ(recent_words(c.list, now), c.want) << c.why;

  // 200 two-letter words with their blanks come to 599 characters: a
  // further one-letter word would make 601, so the collection ends there.
  std::string words200;
  // The blank goes before each word except the first: 200 words of 2 letters and 199 blanks make
  // 599.
  for (int i = 0; i < 200; ++i) words200 += (i ? " ab" : "ab");
  ASSERT_EQ(words200.size(), 599u);
  EXPECT_EQ(recent_words({at(20, "c"), at(10, words200)}, now), words200);
  // The same limit inside a single entry: the cut falls between words, so the leading "q" is
  // dropped whole and no blank is left at the start.
  EXPECT_EQ(recent_words({at(10, "q " + words200)}, now), words200);
  // 199 words are 596 characters; a blank and three letters make exactly 600.
  std::string words199 = words200.substr(3);
  // The result is already full at 600 characters, so "older" adds nothing, although its entry is
  // well within the window.
  EXPECT_EQ(recent_words({at(30, "older"), at(20, "xyz"), at(10, words199)}, now),
            "xyz " + words199);
  EXPECT_EQ(recent_words({at(0, "\u00e9\u00e9")}, now), "\u00e9\u00e9");
}

TEST_F(HistoryStoreTest, RecentContextReadsTheFile) {
  // Both entries lie within 180 seconds of the fixture's clock, which supplies the time here; the
  // texts are joined oldest first.
  put({entry("a", kNow - 30, "earlier words"), entry("b", kNow - 10, "later")});
  EXPECT_EQ(store.recent_dictation_context(), "earlier words later");
}

TEST_F(HistoryStoreTest, AnOutsideChangeRightAfterTheStoresOwnSaveIsRead) {
  // The store keeps what it just wrote, but the file is still the truth: a
  // change made at once, within the file clock's tick, is read.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::vector<std::string> texts;  // what the store then lists
  };
  const auto rewrite_in_place = [](const fs::path& p, const std::string& from,
                                   const std::string& to) {
    std::string text = read_text(p);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, from.size(), to);
    // Opening for both input and output keeps the existing content, where output alone would
    // truncate the file. Both phrases are 12 bytes long, so the size gives no hint of the change.
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    f << text;  // same size, same inode, no truncation
  };
  // Each change is made right after the store's own save. The added newline alters the file but
  // not the list it holds; a blank or removed file reads as an empty list.
  const std::vector<Case> cases = {
      {"unchanged", [](const fs::path&) {}, {"hello world", "second words"}},
      {"same size in place",
       [&](const fs::path& p) { rewrite_in_place(p, "second words", "SECOND WORDS"); },
       {"hello world", "SECOND WORDS"}},
      {"replaced",
       [](const fs::path& p) {
         ASSERT_TRUE(save_history_file(p, {entry("z", kNow - 5, "other file")}).ok());
       },
       {"other file"}},
      {"grown",
       [](const fs::path& p) { write_text(p, read_text(p) + "\n"); },
       {"hello world", "second words"}},
      {"blanked", [](const fs::path& p) { write_text(p, "   "); }, {}},
      {"removed", [](const fs::path& p) { fs::remove(p); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a folder of its own, so no file or kept list carries over from the case
    // before.
    const fs::path here = folder / c.name;
    // Passed in rather than left to the store's default, so that the test can look at what is
    // kept.
    auto snapshots = std::make_shared<HistorySnapshots>();
    HistoryStore s{here, clock, sync, snapshots};
    ASSERT_TRUE(s.append(entry("a", kNow - 20, "hello world")).ok());
    ASSERT_TRUE(s.append(entry("b", kNow - 10, "second words")).ok());
    // Taken after the second append, so it describes the file as last saved, which is the state
    // the kept list must match.
    const auto identity = file_identity(s.path());
    ASSERT_TRUE(identity);
    // Kept at once, without waiting for the file to settle.
    EXPECT_TRUE(snapshots->find_shared(s.path(), *identity));
    c.change(s.path());
    std::vector<std::string> texts;
    for (const auto& e : s.read()) texts.push_back(e.text);
    EXPECT_EQ(texts, c.texts);
    std::string joined;
    // All the entries used are at most 20 seconds old, so the expected context is simply the
    // listed texts joined by blanks, or empty when there are none.
    for (const auto& t : c.texts) joined += (joined.empty() ? "" : " ") + t;
    EXPECT_EQ(s.recent_dictation_context().value_or(""), joined);
    std::vector<std::string> found;
    // Every expected text contains an o in one case or the other, so this search must return the
    // whole list. List, context and search thus have to agree on the changed file.
    for (const auto& e : s.search("O")) found.push_back(e.text);
    EXPECT_EQ(found, c.texts);
  }
}

class HistoryCommandsTest : public HistoryStoreTest {};

TEST_F(HistoryCommandsTest, CommandsAnswerWithCompactEntriesOrNull) {
  auto empty = get_history_cmd(store);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(json::dump_compact(*empty), "[]");
  put({entry("a", 1, "Alpha"), entry("b", 2, "beta")});
  // Unset optional fields are left out of the compact form and not written as null, so the text is
  // compared key for key.
  EXPECT_EQ(json::dump_compact(*get_history_cmd(store)),
            R"([{"id":"a","timestamp":"1","text":"Alpha","duration_secs":1.0,"language":"en"},)"
            R"({"id":"b","timestamp":"2","text":"beta","duration_secs":1.0,"language":"en"}])");
  EXPECT_EQ(json::dump_compact(*search_history_cmd(store, "ALP")),
            R"([{"id":"a","timestamp":"1","text":"Alpha","duration_secs":1.0,"language":"en"}])");
  EXPECT_EQ(delete_history_entry_cmd(store, "zz").error(), "Entry not found");
  // Drops any wake raised so far, so that the next check can be met only by the delete itself.
  wake.take();
  EXPECT_TRUE(delete_history_entry_cmd(store, "a")->is_null());
  EXPECT_TRUE(wake.take()) << "a delete wakes the sync side";
  EXPECT_TRUE(clear_history_cmd(store)->is_null());
  EXPECT_EQ(json::dump_compact(*get_history_cmd(store)), "[]");
  // The clear has raised the wake as well; it is taken here so that the last check shows the
  // effect of the sync command alone.
  wake.take();
  EXPECT_TRUE(sync_history_now(wake)->is_null());
  EXPECT_TRUE(wake.take());
}

TEST_F(HistoryStoreTest, ConcurrentDictationsAllLandAndTheFileAlwaysParses) {
  // 8 threads with 12 additions each make 96 entries, well under the limit of 1000, so a missing
  // entry can only be a lost one.
  constexpr int kThreads = 8, kEach = 12;
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, bad_reads{0};
  HistoryService history{history_folder(folders)};
  // Reads the file directly, without the store, so it may look at any moment of a save. Every read
  // must find a complete JSON array.
  std::jthread reader([&] {
    const fs::path path = history_file_in(history_folder(folders));
    while (!done.load()) {
      std::error_code ec;
      // Until the first save there may be no file, and such rounds are not counted. The error code
      // form does not throw; an exception leaving the thread would end the whole program.
      if (!fs::exists(path, ec)) continue;
      auto text = read_text(path);
      auto parsed = json::parse_strict(text);
      if (!parsed || !parsed->is_array()) ++bad_reads;
      ++reads;
    }
  });
  {
    // The inner scope ends the writing: the threads join when the vector is destroyed, so all
    // additions are finished before the reader is told to stop.
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([t, &history] {
        for (int i = 0; i < kEach; ++i)
          EXPECT_TRUE(history
                          .record_transcription("t" + std::to_string(t) + " n" + std::to_string(i),
                                                std::nullopt, 1.0, "en", false)
                          .ok());
      });
    }
  }
  done = true;
  reader.join();
  auto list = history.store().read();
  // If two writers could load the same list, the later save would drop the other's entry and the
  // count would fall below 96.
  ASSERT_EQ(list.size(), static_cast<std::size_t>(kThreads * kEach));
  // Distinct texts show that no addition was stored twice in place of another. Distinct ids show
  // that the random part separates entries stamped in the same second.
  std::set<std::string> texts, unique_ids;
  for (const auto& e : list) {
    texts.insert(e.text);
    unique_ids.insert(e.id);
  }
  EXPECT_EQ(texts.size(), list.size()) << "every entry kept once";
  EXPECT_EQ(unique_ids.size(), list.size());
  EXPECT_EQ(bad_reads.load(), 0) << "of " << reads.load() << " reads";
  // Without at least one counted read, the zero bad reads above would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_TRUE(history.sync_wake().take()) << "additions wake the sync loop";
}

}  // namespace
}  // namespace tv
