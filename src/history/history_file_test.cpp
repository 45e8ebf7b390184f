/*
 * Checks how history files are loaded, saved, repaired and ordered. The fixture pins the clock to
 * one second, so the name a damaged file is moved to is known in advance. A typical test plants
 * raw bytes or saves a list, loads it, then compares the returned list, what is left on disk and,
 * for damage, the log line. No test passes a snapshot store, so nothing here depends on a kept
 * list. The file text, id, decimal and ordering rules are checked directly, without the fixture.
 */
#include "history/history_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <regex>

#include <nlohmann/json.hpp>

#include "platform/app_log.h"
#include "runtime/strict_json.h"
#include "support/hostile_files.h"
#include "support/profile_home.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// The clock's fixed second. It appears in quarantine names, so a first damaged copy is
// history.corrupt-1700000123.json.
constexpr std::int64_t kNow = 1'700'000'123;

// The language is filled in because a load refuses an entry without that key, as the first damage
// case shows. Optional fields stay at their defaults until a test sets them.
HistoryEntry entry(std::string id, std::string timestamp, std::string text, double duration = 1.0) {
  HistoryEntry e;
  e.id = std::move(id);
  e.timestamp = std::move(timestamp);
  e.text = std::move(text);
  e.duration_secs = duration;
  e.language = "en";
  return e;
}

class HistoryFileTest : public ::testing::Test, protected testing::HistoryHome {
 protected:
  HistoryFileTest() : HistoryHome(kNow) {}
  // Members are initialised after the base classes, so the folder from HistoryHome is already set
  // when this path is built from it.
  fs::path path = history_file_in(folder);

  // The suffix goes before the extension: "-2" gives history.corrupt-1700000123-2.json.
  fs::path quarantined(const std::string& suffix = "") const {
    return folder / ("history.corrupt-" + std::to_string(kNow) + suffix + ".json");
  }
};

TEST_F(HistoryFileTest, MissingBlankAndEmptyFilesAreAnEmptyHistory) {
  auto none = load_history_file(path, clock);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(fs::exists(folder)) << "loading creates nothing";

  // U+3000 is white space outside ASCII, so this file counts as blank only if the check goes by
  // Unicode. A check for ASCII spaces alone would treat it as damage and move it aside.
  write_text(path, " \n\u3000\t");
  auto blank = load_history_file(path, clock);
  ASSERT_TRUE(blank.ok());
  EXPECT_TRUE(blank->empty());
  EXPECT_EQ(read_text(path), " \n\u3000\t") << "the blank file keeps its content";

  write_text(path, "[]");
  auto empty = load_history_file(path, clock);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST_F(HistoryFileTest, SaveWritesTheIndentedFormAndCreatesTheFolder) {
  ASSERT_TRUE(save_history_file(path, {}).ok());
  EXPECT_EQ(read_text(path), "[]");
  // The whole duration is written as 5.0 in the file, while plain_decimal gives "5" for the same
  // value when an id is repaired. Unset optional fields and a false recovered flag leave no key in
  // the expected text.
  auto e = entry("a_1", "17", "héllo", 5.0);
  e.synced = true;
  ASSERT_TRUE(save_history_file(path, {e}).ok());
  EXPECT_EQ(read_text(path),
            "[\n  {\n    \"id\": \"a_1\",\n    \"timestamp\": \"17\",\n    \"text\": \"héllo\",\n"
            "    \"duration_secs\": 5.0,\n    \"language\": \"en\",\n    \"synced\": true\n  }\n]");
  // The temporary file was renamed over the real one, so nothing may remain under its name.
  EXPECT_FALSE(fs::exists(folder / "history.json.tmp"));
  auto back = load_history_file(path, clock);
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0], e);
}

// Builds 35 entries from 5 texts and 7 durations and expects byte for byte what the JSON library
// prints. The divisors 2, 3, 4, 5 and 7 vary which optional fields are set: entry 0 has a source,
// file name, raw text and device name, entry 1 has only the recovered flag.
TEST(HistoryFileText, MatchesTheJsonLibrarysIndentedForm) {
  std::vector<HistoryEntry> list;
  // Quotes, backslashes, control bytes, multi-byte characters and an empty text are the places
  // where a writer's own escaping could differ from the library's.
  const char* texts[] = {"plain", "q\"b\\s/", "ctl\x01\x1f\x7f\b\f\n\r\t", "ünï 😀 \u2028", ""};
  // The very small and very large values are where a number printer may switch to an exponent, so
  // both writers must switch alike.
  const double durations[] = {5, 2.5, 0.1, 1e-7, 1e21, 123456789.123, 0};
  int i = 0;
  for (const char* t : texts) {
    for (double d : durations) {
      auto e = entry("id" + std::to_string(i), std::to_string(i), t, d);
      e.recovered = i % 2;
      e.synced = i % 3 == 0;
      if (i % 4 == 0) e.source = "upload", e.file_name = t;
      if (i % 5 == 0) e.raw_text = t;
      if (i % 7 == 0) e.device_name = t;
      list.push_back(std::move(e));
      ++i;
    }
  }
  // The expected text is built from the entries one at a time and does not pass through
  // history_file_text, so the two sides are independent.
  json::Json array = json::Json::array();
  for (const auto& e : list) array.push_back(history_entry_to_json(e));
  EXPECT_EQ(history_file_text(list), json::dump_pretty(array));
}

// Both the direct writer and the library path (taken when a text is not
// UTF-8) write a duration with its shortest digits, which read back exactly.
TEST(HistoryFileText, DurationsUseTheShortestRoundTripDigits) {
  for (const char* text : {"plain", "bad \xff byte"}) {
    // The value needs 16 significant digits. Printed with 15 it would read back as a different
    // double, and the equality check below would fail.
    const std::vector<HistoryEntry> list{entry("a", "1", text, 0.3990535792111016)};
    const std::string file = history_file_text(list);
    EXPECT_NE(file.find("\"duration_secs\": 0.3990535792111016,\n"), std::string::npos) << file;
    auto parsed = json::parse_strict(file);
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)[0]["duration_secs"].get<double>(), 0.3990535792111016);
  }
}

TEST_F(HistoryFileTest, StrayBytesInNewTextAreReplacedNotLost) {
  ASSERT_TRUE(save_history_file(path, {entry("a", "1", "bad \xff byte")}).ok());
  auto back = load_history_file(path, clock);
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_EQ(back->size(), 1u);
  // The single byte 0xFF comes back as the three bytes of U+FFFD. The saved file is therefore
  // valid UTF-8, and the next load does not quarantine it.
  EXPECT_EQ((*back)[0].text, "bad \xef\xbf\xbd byte");
}

TEST_F(HistoryFileTest, FailedSaveLeavesTheFileAsItWas) {
  ASSERT_TRUE(save_history_file(path, {entry("a", "1", "old")}).ok());
  // With a folder under the temporary name, the save fails before it reaches the rename, which is
  // the only step that touches history.json.
  fs::create_directories(folder / "history.json.tmp");  // the temporary name is taken
  auto st = save_history_file(path, {entry("b", "2", "new")});
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().starts_with("create temp: ")) << st.error();
  auto back = load_history_file(path, clock);
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0].text, "old");
}

// "Eof" is text that stops too early, "Syntax" is text that is not JSON, and "Data" is JSON that
// does not fit the entry form, including a repeated key, a null flag or a numeric timestamp. Good
// entries before the damage do not rescue the file: the whole load gives an empty list.
TEST_F(HistoryFileTest, DamagedFileIsMovedAsideWithItsCategory) {
  const std::string good =
      R"({"id":"a","timestamp":"1","text":"t","duration_secs":1,"language":"en"})";
  struct Case {
    std::string text;
    const char* category;
  } cases[] = {
      {R"([{"id":"a","timestamp":"1","text":"t","duration_secs":1}])", "Data"},  // no language
      {"[{", "Eof"},
      {"[" + good + "," + good.substr(0, 30), "Eof"},  // truncated mid-file
      {"[" + good + R"(,{"id":"b","timestamp":"1","text":"t","duration_secs":1.)", "Eof"},
      {"[" + good + R"(,{"id":"b","recovered":tr)", "Eof"},  // cut inside a literal
      {R"([{"id":"a\)", "Eof"},                              // cut inside an escape
      {"[word]", "Syntax"},
      {"{}", "Data"},
      {"[" + good + "] trailing", "Syntax"},
      {R"([{"id":"a","id":"b","timestamp":"1","text":"t","duration_secs":1,"language":"en"}])",
       "Data"},
      {R"([{"timestamp":"1","text":"t","duration_secs":1,"language":"en","recovered":null}])",
       "Data"},
      {R"([{"timestamp":1,"text":"t","duration_secs":1,"language":"en"}])", "Data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_text(path, c.text);
    auto list = load_history_file(path, clock);
    ASSERT_TRUE(list.ok()) << list.error();
    EXPECT_TRUE(list->empty());
    EXPECT_FALSE(fs::exists(path)) << "a fresh history starts";
    ASSERT_TRUE(fs::exists(quarantined()));
    EXPECT_EQ(read_text(quarantined()), c.text) << "the damaged bytes are kept";
    // The byte count and category must match exactly, while any line and column will do. Dots and
    // brackets in the path are escaped so that they match only themselves.
    std::regex line("\\[history\\] unreadable history\\.json \\(" + std::to_string(c.text.size()) +
                    " bytes, " + c.category + " at line \\d+ col \\d+\\) kept aside as " +
                    std::regex_replace(quarantined().string(), std::regex(R"([.\[\]])"), R"(\$&)"));
    EXPECT_TRUE(std::regex_search(log(), line)) << log();
    // The clock does not move, so a copy left here would push the next case's copy to the "-2"
    // name.
    fs::remove(quarantined());
    ::tv::testing::reopen_log_file();
    // Starts the next case with no old lines, so its search cannot be satisfied by what an earlier
    // case logged.
    fs::remove(dir / "local/Talvoruna/Logs/talvoruna.log");
  }
}

// All three loads see the same second and want the same name. The first copy takes it plain, and
// later ones count up from 2.
TEST_F(HistoryFileTest, TwoDamagesInOneSecondKeepTwoCopies) {
  write_text(path, "[first");
  ASSERT_TRUE(load_history_file(path, clock).ok());
  write_text(path, "[second");
  ASSERT_TRUE(load_history_file(path, clock).ok());
  write_text(path, "[third");
  ASSERT_TRUE(load_history_file(path, clock).ok());
  EXPECT_EQ(read_text(quarantined()), "[first");
  EXPECT_EQ(read_text(quarantined("-2")), "[second");
  EXPECT_EQ(read_text(quarantined("-3")), "[third");
}

// Text that is not UTF-8 is damage like any other: moved aside byte for
// byte, and a fresh history starts (it used to stay and block every change).
TEST_F(HistoryFileTest, TextThatIsNotUtf8IsMovedAside) {
  // A short file, and a stray byte after a long run of plain letters.
  int n = 0;
  // In the second text 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte, so the
  // pair is invalid.
  for (const char* text : {"[\"\xff\"]", "[\"a long plain prefix \xc3\x28\"]"}) {
    write_text(path, text);
    auto list = load_history_file(path, clock);
    ASSERT_TRUE(list.ok()) << list.error();
    EXPECT_TRUE(list->empty());
    EXPECT_FALSE(fs::exists(path));
    // The first copy is not removed, so the second one lands under "-2".
    EXPECT_EQ(read_text(quarantined(n++ == 0 ? "" : "-2")), text);
  }
  // The five bytes are the two brackets, the two quotes and 0xFF. The log gives the encoding
  // reason in place of a category and position.
  EXPECT_NE(log().find("[history] unreadable history.json (5 bytes, stream did not contain valid "
                       "UTF-8) kept aside as " +
                       quarantined().string()),
            std::string::npos)
      << log();
}

// A file the system refuses to open (a loop of links) is not damage we can
// see: the load fails with the system's reason and the entry stays.
TEST_F(HistoryFileTest, AFileTheSystemCannotOpenFailsTheLoadAndStays) {
  fs::create_directories(folder);
  // The link points to itself, so following it never reaches a file and the open fails.
  fs::create_symlink(path, path);
  // The second round shows that the first failure changed nothing: the same error comes back.
  for (int i = 0; i < 2; ++i) {
    auto list = load_history_file(path, clock);
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error(), "read: Too many levels of symbolic links");
  }
  // is_symlink looks at the link itself, whereas fs::exists would follow it into the loop.
  EXPECT_TRUE(fs::is_symlink(path));
}

// Every other kind of damage a disk or another user can leave in place of
// history.json is moved aside as it is (a FIFO stays a FIFO, a link stays
// the same link) within a second, the load gives a fresh history, and the
// next change saves normally.
TEST_F(HistoryFileTest, HostileFilesAreQuarantinedWithinASecond) {
  // The size passed in is one byte over the limit, the smallest file that must be refused for its
  // size.
  for (const auto& c : testing::hostile_files(kHistoryMaxFileBytes + 1)) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's copy as well, so the plain quarantine name is free again.
    fs::remove_all(folder);
    fs::create_directories(folder);
    c.plant(path);
    const std::string before = testing::describe_entry(path);
    const auto start = std::chrono::steady_clock::now();
    auto list = load_history_file(path, clock);
    // A plain open of a FIFO waits for a writer, so a load that opened one that way would hang
    // instead of finishing in time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    ASSERT_TRUE(list.ok()) << list.error();
    EXPECT_TRUE(list->empty());
    EXPECT_EQ(testing::describe_entry(quarantined()), before);
    // symlink_status does not follow links, so a dangling link left behind would still be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_NE(log().find("kept aside as " + quarantined().string()), std::string::npos);
    ASSERT_TRUE(save_history_file(path, {entry("a", "1", "fresh")}).ok());
    ASSERT_EQ(load_history_file(path, clock)->size(), 1u);
  }
}

// A list of a huge number of entries is refused on its first bad entry
// rather than allocated for from its count.
TEST_F(HistoryFileTest, AHugeListIsNeverAllocatedFromItsCount) {
  // The text has 4,000,001 zeros in 8,000,003 bytes. That is below kHistoryMaxFileBytes, so the
  // size limit does not stop it; the load has to refuse it because a number is not an entry.
  std::string text = "[";
  for (int i = 0; i < 4'000'000; ++i) text += "0,";
  text += "0]";
  write_text(path, text);
  auto list = load_history_file(path, clock);
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(list->empty());
  EXPECT_EQ(read_text(quarantined()).size(), text.size());
}

// The entry form has no place for the extra key, so the load accepts it without keeping it, and a
// save writes only known fields.
TEST_F(HistoryFileTest, UnknownKeysSurviveLoadingAndGoAtTheNextSave) {
  write_text(path,
             R"([{"id":"a","timestamp":"1","text":"t","duration_secs":1,"language":"en","x":1}])");
  auto list = load_history_file(path, clock);
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 1u);
  ASSERT_TRUE(save_history_file(path, *list).ok());
  EXPECT_EQ(read_text(path).find("\"x\""), std::string::npos);
}

// The length limit is tested on both sides, 64 and 65. The accented letter fails because its UTF-8
// bytes are outside ASCII.
TEST(HistoryIds, RuleTable) {
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {
      {"a", true},    {std::string(64, 'z'), true},  {"A-b_9", true},
      {"", false},    {std::string(65, 'z'), false}, {"a.b", false},
      {"a b", false}, {"caf\u00e9", false},          {"a/b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_history_id(c.id), c.valid) << c.id;
}

TEST_F(HistoryFileTest, RepairsMissingInvalidAndRepeatedIdsTheSameWayEachTime) {
  // The first three entries share this content and therefore one hash, so only the suffix can tell
  // them apart.
  const std::string same =
      R"("timestamp":"100","text":"hello","duration_secs":5.0,"language":"en")";
  std::string text =
      "[{" + same + "},{" + same + "},{" + same + R"(,"id":"h2f79dc25f754e80248fb"},)" +
      R"({"id":"keep","timestamp":"1","text":"x","duration_secs":1,"language":"en"},)" +
      R"({"id":"keep","timestamp":"1","text":"y","duration_secs":1,"language":"en"},)" +
      R"({"id":")" + std::string(64, 'k') +
      R"(","timestamp":"1","text":"x","duration_secs":1,"language":"en"},)" +
      R"({"id":"bad.id","timestamp":"1","text":"x","duration_secs":1,"language":"en"}])";
  write_text(path, text);
  auto list = load_history_file(path, clock);
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 7u);
  // "h" and 20 hex digits of SHA-256 over "100\n5\nhello": the 5.0 is written "5".
  EXPECT_EQ((*list)[0].id, "h2f79dc25f754e80248fb");
  EXPECT_EQ((*list)[1].id, "h2f79dc25f754e80248fb-2");
  EXPECT_EQ((*list)[2].id, "h2f79dc25f754e80248fb-3") << "a given id already in use is repaired";
  EXPECT_EQ((*list)[3].id, "keep");
  // The first entry named "keep" keeps its id. This one is hashed over "1\n1\ny", which no other
  // entry shares, so it needs no suffix.
  EXPECT_NE((*list)[4].id, "keep");
  EXPECT_TRUE(std::regex_match((*list)[4].id, std::regex("h[0-9a-f]{20}")));
  EXPECT_EQ((*list)[5].id, std::string(64, 'k'));
  EXPECT_NE((*list)[6].id, "bad.id");
  EXPECT_EQ(read_text(path), text) << "repair does not save";
  // Repaired ids are not written back, so each load must work them out alike. Otherwise an id
  // taken from one load would not find its entry in the next, as HistoryStore::delete_entry needs.
  auto again = load_history_file(path, clock);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *list);
}

// These digits are hashed into repaired ids, so another spelling of the same number, such as
// 1e-07, would change the ids of stored entries.
TEST(HistoryIds, PlainDecimalTable) {
  struct Case {
    double value;
    const char* want;
  } cases[] = {{5.0, "5"},
               {2.5, "2.5"},
               {0.1, "0.1"},
               {1e-7, "0.0000001"},
               {0, "0"},
               {123456789012.0, "123456789012"},
               {1e21, "1000000000000000000000"}};
  for (const auto& c : cases) EXPECT_EQ(plain_decimal(c.value), c.want) << c.value;
}

// White space is trimmed at the ends, including U+00A0, but not inside, so "1 2" counts as 0. The
// largest 64-bit value is accepted, and one more counts as 0 instead of being capped.
TEST(HistoryOrdering, TimestampKeyTable) {
  struct Case {
    const char* text;
    std::uint64_t key;
  } cases[] = {
      {"42", 42},
      {" 42\u00a0", 42},
      {"+7", 7},
      {"-5", 0},
      {"word", 0},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"1 2", 0},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(history_timestamp_key(c.text), c.key) << c.text;
}

TEST(HistoryOrdering, SortIsStableByKey) {
  std::vector<HistoryEntry> list = {entry("a", "30", ""),   entry("b", "-5", ""),
                                    entry("c", " 20 ", ""), entry("d", "word", ""),
                                    entry("e", "+20", ""),  entry("f", "", "")};
  sort_history(list);
  std::string order;
  for (const auto& e : list) order += e.id;
  // The keys are a 30, b 0, c 20, d 0, e 20 and f 0. Equal keys keep their input order, which
  // gives b, d, f, then c, e, then a.
  EXPECT_EQ(order, "bdfcea");
}

}  // namespace
}  // namespace tv
