/*
 * Pins down the upload object's bytes, the batch split, the choice of candidates and the marking
 * in history.json. The tests build their entries with entry(), whose defaults make an uploadable
 * entry, and change just the field under test. The object and batch tests compare against the
 * compact dump, because the size limit is counted on those bytes. The marking tests work on a real
 * file in a temporary folder and use its state to show whether a save took place.
 */
#include "history/history_upload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "history/history_file.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

// An id that keeps the id rule, a text that is not blank, no source and synced left at its
// default: upload_candidates takes such an entry as it is.
HistoryEntry entry(std::string id, std::string text = "hello") {
  HistoryEntry e;
  e.id = std::move(id);
  e.timestamp = "1700000000";
  e.text = std::move(text);
  e.duration_secs = 1.5;
  e.language = "en";
  return e;
}

std::string compact(const HistoryEntry& e, std::string_view device = "Linux PC") {
  return json::dump_compact(to_remote_entry_json(e, device));
}

// Repeats a whole byte sequence, so a character of several bytes such as "é" can be counted in
// characters: 20000 of them are 40000 bytes.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(UploadObject, ExactBytes) {
  HistoryEntry e = entry("17_abc", "Say \"hi\"\n\\ ünï");
  // Differs from a plain number by its blanks, which must be trimmed before the value becomes
  // 12000.
  e.timestamp = " 12 ";
  e.duration_secs = 3;
  e.recovered = true;
  e.source = std::nullopt;
  // Set to show what must not reach the object: the name sent is the one passed in, and the file
  // name, source and synced flag have no key at all.
  e.device_name = "Other PC";
  e.file_name = "never.wav";
  e.synced = true;
  EXPECT_EQ(compact(e),
            R"({"created_at_ms":12000,"device_name":"Linux PC","duration_secs":3.0,"id":"17_abc",)"
            R"("language":"en","raw_text":null,"recovered":true,"text":"Say \"hi\"\n\\ ünï"})");
  // An empty raw text is sent as "", unlike an absent one, which was null above.
  e.raw_text = "";
  e.duration_secs = 2.5;
  EXPECT_EQ(compact(e, "Box"),
            R"({"created_at_ms":12000,"device_name":"Box","duration_secs":2.5,"id":"17_abc",)"
            R"("language":"en","raw_text":"","recovered":true,"text":"Say \"hi\"\n\\ ünï"})");
}

TEST(UploadObject, CreatedAtTable) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* timestamp;
    std::uint64_t want;
  } cases[] = {
      {" 12 ", 12000},
      {"+5", 5000},
      {"\t7\n", 7000},
      {"-5", 0},
      {"5.0", 0},
      {"+", 0},
      {"", 0},
      {"1e3", 0},
      {"++5", 0},
      {"123456789012345678901", 0},  // 21 digits: beyond 64 bits
      {"18446744073709551615", kMax},
      {"18446744073709551", 18446744073709551000ull},
      {"18446744073709552", kMax},  // the product no longer fits
  };
  // The timestamp is streamed into the message because the loop would otherwise not tell which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(upload_created_at_ms(c.timestamp), c.want) << c.timestamp;
}

TEST(UploadObject, DurationsAndRawText) {
  HistoryEntry e = entry("a");
  for (double bad : {-1.0, double(INFINITY), -double(INFINITY), double(NAN)}) {
    e.duration_secs = bad;
    EXPECT_EQ(to_remote_entry_json(e, "x")["duration_secs"].get<double>(), 0.0) << bad;
  }
  e.raw_text = repeat("é", 25000);
  auto sent = to_remote_entry_json(e, "x")["raw_text"].get<std::string>();
  EXPECT_EQ(sent, repeat("é", 20000)) << "cut after the 20000th character, not byte";
  // The 20001st character takes four bytes and must go as a whole, leaving no part of it behind.
  e.raw_text = std::string(20000, 'a') + "𝄞";
  EXPECT_EQ(to_remote_entry_json(e, "x")["raw_text"].get<std::string>(), std::string(20000, 'a'));
  e.raw_text = "short";
  EXPECT_EQ(to_remote_entry_json(e, "x")["raw_text"], "short");
  // Counted while raw_text is set; the null of an absent one keeps its key too, as the exact bytes
  // above show.
  EXPECT_EQ(to_remote_entry_json(e, "x").size(), 8u);
}

TEST(SyncBatches, SplitUnderTheLimit) {
  // Three entries of equal length L: with limit 14 + 2(L+1) the first two
  // share a batch and the third starts a second one.
  std::vector<HistoryEntry> three = {entry("a"), entry("b"), entry("c")};
  // The ids are one letter long and the rest is equal, so one length stands for the three entries.
  const std::size_t len = compact(three[0]).size();
  ASSERT_EQ(compact(three[2]).size(), len);
  auto batches = build_sync_batches(three, "Linux PC", 14 + 2 * (len + 1));
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].size(), 2u);
  EXPECT_EQ(batches[1][0].id, "c");
  // One byte less and every entry goes alone.
  EXPECT_EQ(build_sync_batches(three, "Linux PC", 14 + 2 * (len + 1) - 1).size(), 3u);
  // A body of two entries is at most the limit less one byte.
  auto body = json::dump_compact(sync_batch_body(batches[0], "Linux PC"));
  // One byte less than the count, because two entries need one comma while the split counts a
  // separator for both.
  EXPECT_EQ(body.size(), 14 + 2 * (len + 1) - 1);
  EXPECT_TRUE(build_sync_batches({}, "x", 100).empty());
}

TEST(SyncBatches, AnOversizedEntryGoesAloneBetweenTheOthers) {
  // The big entry exceeds 900000 bytes by its text alone. It must close the batch of a and b, and
  // c must not join it, since its length already fills the running count.
  std::vector<HistoryEntry> list = {entry("a"), entry("b"), entry("big", std::string(1000000, 'x')),
                                    entry("c")};
  auto batches = build_sync_batches(list, "Linux PC", kSyncBatchLimitBytes);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].size(), 2u);
  ASSERT_EQ(batches[1].size(), 1u);
  EXPECT_EQ(batches[1][0].id, "big");
  EXPECT_EQ(batches[2][0].id, "c");
}

TEST(UploadCandidates, OnlyEntriesTheAccountMayTake) {
  auto source = entry("src");
  source.source = "upload";
  auto synced = entry("done");
  synced.synced = true;
  // The refused entries sit between good ones, so the result also shows the file order. "blank"
  // includes U+3000, a white space outside ASCII; "edge" has 20000 characters in 40000 bytes, so a
  // limit counted in bytes would drop it; "a.b" and the 65 letter id break the id rule.
  std::vector<HistoryEntry> list = {entry("ok1"),
                                    source,
                                    synced,
                                    entry("blank", " \t\u3000 "),
                                    entry("long", std::string(20001, 'x')),
                                    entry("edge", repeat("é", 20000)),
                                    entry("a.b"),
                                    entry(std::string(65, 'a')),
                                    entry("ok2")};
  std::vector<std::string> ids;
  for (const auto& e : upload_candidates(list)) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"ok1", "edge", "ok2"}));
  EXPECT_EQ(upload_candidates(list, 1).size(), 1u);
}

TEST(MarkSynced, MarksOnlyListedEntriesAndWritesNothingWithoutAMatch) {
  testing::TempDir dir;
  const fs::path path = dir / "history.json";
  auto b = entry("b");
  b.synced = true;
  ASSERT_TRUE(save_history_file(path, {entry("a"), b, entry("c")}));
  const std::string text = testing::read_text(path);
  // A folder in the temporary file's place: any write would fail.
  fs::create_directory(dir / "history.json.tmp");
  // Succeeds although a save is impossible here, which proves that none was tried. "A" also shows
  // that ids are compared with their case.
  EXPECT_TRUE(mark_history_synced(path, {"zz", "A"}));
  EXPECT_TRUE(mark_history_synced(path, {}));
  EXPECT_EQ(testing::read_text(path), text);
  // The same blocked folder now makes the call fail, so the two successes above were not due to a
  // save that got through.
  EXPECT_FALSE(mark_history_synced(path, {"a"})) << "a match must save";
  fs::remove(dir / "history.json.tmp");
  // b was synced before and is listed again; marking it twice is no error.
  ASSERT_TRUE(mark_history_synced(path, {"a", "b"}));
  auto list = load_history_file(path);
  ASSERT_TRUE(list);
  EXPECT_TRUE((*list)[0].synced);
  EXPECT_TRUE((*list)[1].synced);
  EXPECT_FALSE((*list)[2].synced);
  EXPECT_EQ((*list)[0].text, "hello");
  // A history the system refuses to read (a loop of links) is left alone.
  fs::remove(path);
  // The link points at itself, so opening it fails with an error other than a missing file. The
  // call must report that and not replace the link with a new history.
  fs::create_symlink(path, path);
  EXPECT_FALSE(mark_history_synced(path, {"a"}));
  EXPECT_TRUE(fs::is_symlink(path));
}

// A sync pass marks entries after every dictation: with the service's kept
// lists it leaves the list it wrote kept, so the next dictation's context is
// not parsed from the file again.
TEST(MarkSynced, KeepsTheListItWroteForTheNextRead) {
  testing::TempDir dir;
  const fs::path path = dir / "history.json";
  HistorySnapshots kept;
  ASSERT_TRUE(save_history_file(path, {entry("a"), entry("b")}, &kept));
  ASSERT_TRUE(mark_history_synced(path, {"b"}, real_clock(), &kept));
  // The kept list is looked up by the file's identity after the save, so a list kept for the
  // earlier file would not be found.
  const auto identity = file_identity(path);
  ASSERT_TRUE(identity);
  const auto list = kept.find_shared(path, *identity);
  ASSERT_TRUE(list) << "the marked list is not kept";
  ASSERT_EQ(list->size(), 2u);
  EXPECT_FALSE((*list)[0].synced);
  EXPECT_TRUE((*list)[1].synced);
  // What is kept is what the file holds.
  auto read = load_history_file(path);
  ASSERT_TRUE(read);
  EXPECT_TRUE((*read)[1].synced);
}

}  // namespace
}  // namespace tv
