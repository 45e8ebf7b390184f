/*
 * Pins down how a page of account history is read and merged. JSON literals go through
 * read_history_page and are compared by value or by error text; hand-built lists go through
 * merge_remote_page and are checked for content, order and synced marks. A plain merge that
 * handles one listing at a time then serves as the yardstick on random lists and pages. The
 * builders give local and remote entries different texts, so an assertion can tell which side an
 * entry came from. The tests share no state: each builds its own lists and pages.
 */
#include "history/history_download.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <stop_token>

#include "history/history_file.h"

namespace tv {
namespace {

json::Json parse(const std::string& text) { return json::Json::parse(text); }

Result<Page> read(const std::string& text) { return read_history_page(parse(text)); }

// The text is built from e.id because the parameter has already been moved from. Its "local "
// prefix shows later whether a merge replaced the text.
HistoryEntry local(std::string id, std::string stamp, bool synced = false) {
  HistoryEntry e;
  e.id = std::move(id);
  e.timestamp = std::move(stamp);
  e.text = "local " + e.id;
  e.language = "en";
  e.synced = synced;
  return e;
}

// The default of 5000 ms becomes the stamp "5" once merged. Deletions are often built with 0,
// since a deleted listing acts through its id alone.
RemoteEntry remote(std::string id, std::uint64_t created_at_ms = 5000, bool deleted = false) {
  RemoteEntry r;
  r.id = std::move(id);
  r.text = "remote " + r.id;
  r.created_at_ms = created_at_ms;
  r.deleted = deleted;
  return r;
}

// Keeps the list's order, so comparing the result checks the sorting as well as which entries are
// present.
std::vector<std::string> ids(const std::vector<HistoryEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.id);
  return out;
}

TEST(PageReader, ReadsObjectsArraysAndDefaults) {
  // The first entry is an object with all nine keys plus two unknown ones; "ID" differs from "id"
  // in case alone and must not replace it. The second entry is an array that stops after four
  // values, so the other five take their defaults.
  auto page = read(R"({"entries":[{"id":"a","text":"t","raw_text":null,"duration_secs":-2,
      "language":"de","recovered":true,"created_at_ms":1999,"device_name":"Mac","deleted":false,
      "ID":"ignored","other":{"x":[1]}},["b","u",null,1.5]],"next_since_ms":42,"has_more":true,
      "extra":null})");
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->entries.size(), 2u);
  const RemoteEntry& a = page->entries[0];
  EXPECT_EQ(a, (RemoteEntry{"a", "t", std::nullopt, -2.0, "de", true, 1999, "Mac", false}));
  // Null and absent both end as an empty optional: raw_text was null in the array, device_name was
  // never reached.
  EXPECT_EQ(page->entries[1], (RemoteEntry{"b", "u", std::nullopt, 1.5, "", false, 0, {}, false}));
  EXPECT_EQ(page->next_since_ms, 42u);
  EXPECT_TRUE(page->has_more);

  auto empty = read("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());
  EXPECT_EQ(empty->next_since_ms, 0u);
  EXPECT_FALSE(empty->has_more);
  // A page given as an array: no entries, then the largest unsigned 64-bit number, which must
  // arrive exactly. The third value, has_more, is left out.
  auto as_array = read(R"([[], 18446744073709551615])");
  ASSERT_TRUE(as_array) << as_array.error();
  EXPECT_EQ(as_array->next_since_ms, 18446744073709551615ull);
}

TEST(PageReader, RefusalsAndTheirTexts) {
  // The error texts are compared in full, so rewording a message in the reader means changing it
  // here too.
  struct Case {
    const char* page;
    const char* error;  // empty: only that it fails
  } cases[] = {
      {R"({"entries":[{"text":"x"}]})", "missing field `id`"},
      {R"({"entries":[{"ID":"a"}]})", "missing field `id`"},
      {R"({"entries":[[]]})", "invalid length 0, expected struct RemoteEntry with 9 elements"},
      {R"({"entries":[["a","",null,0,"",false,0,null,false,1]]})",
       "invalid length 10, expected fewer elements in array"},
      {R"({"entries":["a"]})", "invalid type: string \"a\", expected struct RemoteEntry"},
      {R"("page")", "invalid type: string \"page\", expected struct Page"},
      {R"(7)", "invalid type: integer `7`, expected struct Page"},
      {R"({"entries":[{"id":"a","text":null}]})", "invalid type: null, expected a string"},
      {R"({"entries":[{"id":"a","language":null}]})", "invalid type: null, expected a string"},
      {R"({"entries":[{"id":"a","created_at_ms":-1}]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"entries":[{"id":"a","created_at_ms":1.5}]})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"entries":[{"id":"a","created_at_ms":1e3}]})", ""},
      {R"({"entries":[{"id":"a","created_at_ms":18446744073709551616}]})", ""},
      {R"({"entries":[{"id":"a","recovered":"true"}]})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"entries":[{"id":"a","deleted":null}]})", ""},
      {R"({"entries":[{"id":"a","duration_secs":"1"}]})", ""},
      {R"({"entries":[{"id":"a","duration_secs":null}]})", ""},
      {R"({"entries":[{"id":null}]})", ""},
      {R"({"entries":[{"id":"a","raw_text":5}]})", ""},
      {R"({"entries":null})", "invalid type: null, expected a sequence"},
      {R"({"entries":{}})", ""},
      {R"({"next_since_ms":null})", ""},
      {R"({"next_since_ms":-3})", ""},
      {R"({"has_more":1})", "invalid type: integer `1`, expected a boolean"},
      {R"([[],0,false,1])", "invalid length 4, expected fewer elements in array"},
      // One bad entry refuses the page with its good neighbours.
      {R"({"entries":[{"id":"good"},{"id":"bad","text":1}]})", ""},
  };
  for (const auto& c : cases) {
    auto page = read(c.page);
    ASSERT_FALSE(page) << c.page;
    // Looks at the first character of the expected text: an empty one skips the comparison, and
    // the case then checks just the refusal.
    if (*c.error) {
      EXPECT_EQ(page.error(), c.error) << c.page;
    }
  }
}

TEST(Merge, EmptyPageChangesNothingAndDoesNotSort) {
  // Stamps 9 and 1 are out of order on purpose: a merge that sorted without having added anything
  // would swap them.
  std::vector<HistoryEntry> list = {local("b", "9"), local("a", "1")};
  EXPECT_FALSE(merge_remote_page(list, {}, {}));
  EXPECT_EQ(ids(list), (std::vector<std::string>{"b", "a"}));
}

TEST(Merge, DeletesPendingSkipsAndMarks) {
  std::vector<HistoryEntry> list = {local("b", "9"), local("a", "1"), local("s", "3", true)};
  // Removing and marking do not sort.
  EXPECT_TRUE(merge_remote_page(list, {remote("a", 0, true)}, {}));
  // The list still runs 9 then 3, which shows that removing "a" did not trigger a sort.
  EXPECT_EQ(ids(list), (std::vector<std::string>{"b", "s"}));
  EXPECT_FALSE(merge_remote_page(list, {remote("zz", 0, true)}, {}));
  EXPECT_FALSE(merge_remote_page(list, {remote("p")}, {"p"})) << "deleted here: not brought back";
  // The pending check comes before the lookup in the list, so an entry that is present here keeps
  // synced = false while its delete is waiting.
  EXPECT_FALSE(merge_remote_page(list, {remote("b")}, {"b"})) << "and not marked";
  EXPECT_FALSE(list[0].synced);
  auto server = remote("b");
  server.text = "server's text";
  EXPECT_TRUE(merge_remote_page(list, {server}, {}));
  EXPECT_TRUE(list[0].synced);
  EXPECT_EQ(list[0].text, "local b") << "only the mark changes";
  // "s" was synced from the start, so listing it again alters nothing and the result must be
  // false.
  EXPECT_FALSE(merge_remote_page(list, {remote("s")}, {}));
  EXPECT_EQ(ids(list), (std::vector<std::string>{"b", "s"}));
}

TEST(Merge, IdsOutsideTheRuleAreIgnoredEvenWhenDeleted) {
  // Both local ids break the id rule themselves. The deletions below name exactly these ids, and
  // still neither entry may go.
  std::vector<HistoryEntry> list = {local("a.b", "1"), local("a b", "2")};
  for (std::string id : {std::string(""), std::string(65, 'x'), std::string("a.b"),
                         std::string("a b"), std::string("caf\xC3\xA9")}) {
    // Covers the empty id, one of 65 characters (one over the limit), a dot, a space and non-ASCII
    // bytes, first as a deletion and then as a listing.
    EXPECT_FALSE(merge_remote_page(list, {remote(id, 0, true)}, {})) << id;
    EXPECT_FALSE(merge_remote_page(list, {remote(id)}, {})) << id;
  }
  EXPECT_EQ(list.size(), 2u);
}

TEST(Merge, NewEntriesTakeTheirFieldsAndSort) {
  // Worked order: "u" has stamp 0, "n" 4999 / 1000 = 4, "l" 5 and "t" 9000 / 1000 = 9, so the
  // sorted list reads u, n, l, t.
  std::vector<HistoryEntry> list = {local("l", "5")};
  RemoteEntry r = remote("n", 4999);
  r.raw_text = "";
  r.device_name = "";
  r.duration_secs = 2.5;
  r.language = "fr";
  r.recovered = true;
  RemoteEntry undated = remote("u");
  undated.created_at_ms = 0;
  undated.raw_text = "raw";
  undated.device_name = "Mac";
  RemoteEntry twice = remote("t", 9000);
  // By the time this second listing is met, "t" is already in the list and synced, so neither its
  // text nor its older time is used.
  RemoteEntry twice_again = remote("t", 1000);
  twice_again.text = "second";
  EXPECT_TRUE(merge_remote_page(list, {r, undated, twice, twice_again}, {}));
  EXPECT_EQ(ids(list), (std::vector<std::string>{"u", "n", "l", "t"}));
  const HistoryEntry& n = list[1];
  EXPECT_EQ(n.timestamp, "4") << "the 999 ms are dropped, not rounded";
  EXPECT_EQ(n.duration_secs, 2.5);
  EXPECT_EQ(n.language, "fr");
  EXPECT_TRUE(n.recovered);
  EXPECT_TRUE(n.synced);
  EXPECT_FALSE(n.raw_text) << "empty texts give none";
  EXPECT_FALSE(n.device_name);
  EXPECT_FALSE(n.source);
  EXPECT_EQ(list[0].timestamp, "0");
  EXPECT_EQ(list[0].raw_text, "raw");
  EXPECT_EQ(list[0].device_name, "Mac");
  EXPECT_EQ(list[3].text, "remote t") << "an id listed twice is added from its first occurrence";
  // A later deleted entry in the same page removes what the page added.
  EXPECT_TRUE(merge_remote_page(list, {remote("x", 1000), remote("x", 0, true)}, {}));
  // The list ends as it began, yet the merge returned true: adding "x" and removing it again both
  // count as changes.
  EXPECT_EQ(ids(list), (std::vector<std::string>{"u", "n", "l", "t"}));
}

TEST(Merge, KeepsTheNewest1000WithEqualStampsInTheirOrder) {
  std::vector<HistoryEntry> list;
  // These 985 entries have stamps 100 to 1084. With the 5 ties at 50 the list holds 990, and the
  // page's 20 bring it to 1010, so 10 must go.
  for (int i = 0; i < 985; ++i)
    list.push_back(local("old" + std::to_string(i), std::to_string(100 + i)));
  for (int i = 0; i < 5; ++i) list.push_back(local("tie" + std::to_string(i), "50"));
  std::vector<RemoteEntry> page;
  for (int i = 0; i < 10; ++i) page.push_back(remote("tie_r" + std::to_string(i), 50'000));
  // The times 5'000'000 to 5'000'009 ms all shorten to second 5000, so these ten tie as well and
  // "new9" comes last through page order alone.
  for (int i = 0; i < 10; ++i) page.push_back(remote("new" + std::to_string(i), 5'000'000 + i));
  EXPECT_TRUE(merge_remote_page(list, page, {}));
  ASSERT_EQ(list.size(), 1000u);
  // 15 entries share the lowest stamp; the 10 cut are the 5 local ones and
  // the first 5 appended, so the last 5 appended remain, in page order.
  EXPECT_EQ(list[0].id, "tie_r5");
  EXPECT_EQ(list[4].id, "tie_r9");
  EXPECT_EQ(list[5].id, "old0");
  EXPECT_EQ(list.back().id, "new9");
}

// The merge's rule, listing by listing, as plainly as it can be written:
// the oracle for the merge that folds the page by id first.
bool merge_listing_by_listing(std::vector<HistoryEntry>& local, std::vector<RemoteEntry> entries,
                              const std::vector<std::string>& pending) {
  // Two flags, because they decide different things: changed is the return value, while added
  // alone calls for the sort and cut at the end.
  bool added = false, changed = false;
  for (auto& r : entries) {
    if (!is_valid_history_id(r.id)) continue;
    if (r.deleted) {
      // Removes each entry with the id, as a local list may hold duplicates. This stands before
      // the pending check, so a deletion from the account also applies to an id awaiting its
      // delete.
      if (std::erase_if(local, [&](const HistoryEntry& e) { return e.id == r.id; }) > 0)
        changed = true;
      continue;
    }
    if (std::find(pending.begin(), pending.end(), r.id) != pending.end()) continue;
    // Finds the first match only: if the list holds an id twice, the second entry keeps its mark
    // as it was. The faster merge has to copy this too.
    auto it = std::find_if(local.begin(), local.end(),
                           [&](const HistoryEntry& e) { return e.id == r.id; });
    if (it != local.end()) {
      if (!it->synced) it->synced = changed = true;
      continue;
    }
    HistoryEntry e;
    e.id = r.id;
    // Whole seconds by integer division: 1999 ms becomes "1".
    e.timestamp = std::to_string(r.created_at_ms / 1000);
    e.text = r.text;
    e.duration_secs = r.duration_secs;
    e.language = r.language;
    e.recovered = r.recovered;
    if (r.raw_text && !r.raw_text->empty()) e.raw_text = r.raw_text;
    e.synced = true;
    if (r.device_name && !r.device_name->empty()) e.device_name = r.device_name;
    local.push_back(std::move(e));
    added = changed = true;
  }
  // added stays true even when a later deletion in the page removed the new entry again, so the
  // list is sorted in that case too.
  if (added && local.size() > 1) {
    sort_history(local);
    keep_newest_history(local);
  }
  return changed;
}

// Random lists and pages over a few ids, so that ids repeat in the page and
// in the list, deletes come before and after listings, stamps tie, and the
// list is cut: with a full list, and with pages that add more than the
// history keeps (most of which the cut drops again).
TEST(Merge, GivesWhatTheListingByListingRuleGives) {
  struct Shape {
    const char* name;
    int rounds;
    int local_min, local_max;
    int page_min, page_max;
    int ids;     // distinct ids drawn from
    int stamps;  // distinct stamps drawn from
  };
  const Shape shapes[] = {
      {"small", 400, 0, 12, 0, 20, 10, 4},
      {"a full list", 40, 990, 1000, 1, 40, 1200, 50},
      {"a page larger than the history", 20, 0, 60, 1200, 2500, 3000, 400},
  };
  // A fixed seed, so a failing round comes up again in the next run of the same build.
  std::mt19937 rng(29);
  // Both bounds are included: pick(0, 3) == 0 holds in about one draw of four.
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (const auto& shape : shapes) {
    for (int round = 0; round < shape.rounds; ++round) {
      SCOPED_TRACE(std::string(shape.name) + " round " + std::to_string(round));
      auto id = [&] {
        // Number 0 becomes an id with a space, which breaks the id rule, so lists, pages and
        // pending deletes all contain ids the merge must ignore.
        const int n = pick(0, shape.ids - 1);
        return n == 0 ? std::string("bad id") : "i" + std::to_string(n);
      };
      std::vector<HistoryEntry> list;
      for (int i = pick(shape.local_min, shape.local_max); i > 0; --i)
        list.push_back(local(id(), std::to_string(pick(0, shape.stamps)), pick(0, 1) == 1));
      std::vector<RemoteEntry> page;
      for (int i = pick(shape.page_min, shape.page_max); i > 0; --i) {
        // The stamp is a whole second plus 0 to 999 ms, so entries that differ in milliseconds
        // still tie once merged and the stable order gets tested.
        RemoteEntry r = remote(id(),
                               1000ull * static_cast<std::uint64_t>(pick(0, shape.stamps)) +
                                   static_cast<std::uint64_t>(pick(0, 999)),
                               pick(0, 3) == 0);
        r.text += " #" + std::to_string(i);  // which listing was taken shows
        page.push_back(std::move(r));
      }
      std::vector<std::string> pending;
      for (int i = pick(0, 3); i > 0; --i) pending.push_back(id());

      // Copied before either merge runs, so both start from the same list.
      std::vector<HistoryEntry> expected = list;
      const bool expected_changed = merge_listing_by_listing(expected, page, pending);
      const bool changed = merge_remote_page(list, page, pending);
      ASSERT_EQ(changed, expected_changed);
      // Compares whole entries in order, so a wrong mark, text or place among ties fails even when
      // the ids agree.
      ASSERT_EQ(list, expected);
    }
  }
}

// The steps whose length grows with the page end early when the sync stops.
TEST(Merge, AStopEndsTheReadingAndTheFoldOfAPage) {
  json::Json entries = json::Json::array();
  for (int i = 0; i < 10000; ++i) entries.push_back({{"id", "r" + std::to_string(i)}});
  const json::Json page_json = {{"entries", entries}};
  std::stop_source stop;
  // The token is passed but no stop has been requested yet, so this read must succeed; its entries
  // feed the folds below.
  auto page = read_history_page(page_json, stop.get_token());
  ASSERT_TRUE(page) << page.error();
  stop.request_stop();
  auto stopped_read = read_history_page(page_json, stop.get_token());
  ASSERT_FALSE(stopped_read);
  EXPECT_EQ(stopped_read.error(), "stopped");

  // The entries are passed as a copy, which leaves page intact for the second PageMerge at the
  // end.
  const PageMerge merge(page->entries, {}, stop.get_token());
  EXPECT_TRUE(merge.stopped());
  std::vector<HistoryEntry> list = {local("mine", "1")};
  EXPECT_FALSE(merge.apply(list)) << "an unfinished fold changes nothing";
  EXPECT_EQ(ids(list), std::vector<std::string>{"mine"});
  // Without a stop the same page adds 10000 entries with stamp 0. "mine" has stamp 1 and is the
  // newest, so the cut leaves it and 999 of the page's entries.
  EXPECT_TRUE(PageMerge(page->entries, {}).apply(list));
  EXPECT_EQ(list.size(), 1000u);
}

}  // namespace
}  // namespace tv
