/*
 * Pins the stored JSON forms of history entries and recording descriptions: exact text with key
 * order, round trips, defaults for absent keys, and refusal of input that does not fit. Input goes
 * through the strict parser first, so a case that should be refused by a reader must still be
 * valid JSON. The listing test works on real files in a temporary folder.
 */
#include "config/stored_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "runtime/strict_json.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

using json::Json;

// On a parse failure the test is marked failed but goes on with a null Json, so the missing result
// is never dereferenced.
Json parse(const std::string& text) {
  auto j = json::parse_strict(text);
  EXPECT_TRUE(j.ok()) << j.error();
  return j.ok() ? *j : Json();
}

// Sets every member that the JSON form writes. `recording_id` stays unset on purpose: the writer
// leaves it out, so a value here would make the round trip compare unequal.
HistoryEntry full_entry() {
  HistoryEntry e;
  e.id = "1700000000_00ab12cd34ef";
  e.timestamp = "1700000000";
  // Covers what the writer must treat differently: UTF-8 letters stay as they are, while the
  // quote, the backslash, the tab and the control character 1 need escapes.
  e.text = "Grüße, \"quoted\" \\ tab\there\x01";
  e.duration_secs = 5;
  e.language = "de";
  e.recovered = true;
  e.source = "upload";
  e.file_name = "memo.m4a";
  e.raw_text = "grüße quoted";
  e.synced = true;
  e.device_name = "Linux PC";
  return e;
}

TEST(HistoryEntryJson, GoldenFormsKeepKeyOrderAndEscapes) {
  Json j = history_entry_to_json(full_entry());
  EXPECT_EQ(json::dump_compact(j),
            R"({"id":"1700000000_00ab12cd34ef","timestamp":"1700000000",)"
            R"("text":"Grüße, \"quoted\" \\ tab\there\u0001","duration_secs":5.0,)"
            R"("language":"de","recovered":true,"source":"upload","file_name":"memo.m4a",)"
            R"("raw_text":"grüße quoted","synced":true,"device_name":"Linux PC"})");
  // The smallest entry: both flags false and no optional text, so only the five fixed keys may
  // appear.
  HistoryEntry plain;
  plain.id = "a";
  plain.timestamp = "1";
  plain.text = "hi";
  plain.duration_secs = 2.5;
  plain.language = "en";
  EXPECT_EQ(json::dump_pretty(history_entry_to_json(plain)),
            "{\n  \"id\": \"a\",\n  \"timestamp\": \"1\",\n  \"text\": \"hi\",\n"
            "  \"duration_secs\": 2.5,\n  \"language\": \"en\"\n}");
}

// Goes through text and the strict parser, not just through a Json in memory, so escapes and
// number forms are tested in both directions.
TEST(HistoryEntryJson, RoundTripsEveryMember) {
  auto back =
      history_entry_from_json(parse(json::dump_compact(history_entry_to_json(full_entry()))));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, full_entry());
}

// The input lacks `id` and `synced`, has a null `source` and holds an unknown key with nested
// values. The duration goes in as 3 and comes out as 3.0, because the member is a double.
TEST(HistoryEntryJson, AbsentAndNullOptionalsAreLeftOutWhenWritten) {
  auto e = history_entry_from_json(
      parse(R"({"timestamp":"9","text":"t","duration_secs":3,"language":"en","recovered":false,)"
            R"("source":null,"unknown":[1,{"x":2}]})"));
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_EQ(e->id, "");
  EXPECT_EQ(e->duration_secs, 3.0) << "a whole number reads as seconds";
  EXPECT_FALSE(e->recovered);
  EXPECT_FALSE(e->synced);
  EXPECT_FALSE(e->source);
  EXPECT_EQ(json::dump_compact(history_entry_to_json(*e)),
            R"({"id":"","timestamp":"9","text":"t","duration_secs":3.0,"language":"en"})");
}

TEST(HistoryEntryJson, RefusesWhatDoesNotFit) {
  // Holds the four required keys with valid values and no braces. A case that adds one bad member
  // to it can therefore fail only because of that member.
  const char* base = R"("timestamp":"1","text":"t","duration_secs":1.5,"language":"en")";
  struct Case {
    std::string body;
    const char* why;
  } cases[] = {
      {R"({"timestamp":"1","text":"t","duration_secs":1})", "language missing"},
      {R"({"text":"t","duration_secs":1,"language":"en"})", "timestamp missing"},
      {R"({"timestamp":1,"text":"t","duration_secs":1,"language":"en"})", "number timestamp"},
      {R"({"timestamp":"1","text":"t","duration_secs":"1","language":"en"})", "text duration"},
      {std::string("{") + base + R"(,"id":7})", "number id"},
      {std::string("{") + base + R"(,"id":null})", "null id"},
      {std::string("{") + base + R"(,"recovered":null})", "null recovered"},
      {std::string("{") + base + R"(,"synced":"yes"})", "text synced"},
      {std::string("{") + base + R"(,"source":5})", "number source"},
      {std::string("{") + base + R"(,"device_name":[]})", "list device name"},
      {R"("just text")", "not an object"},
      {R"(["id","1","t",1.0])", "array of four values"},
  };
  // The label is printed on failure, so it is clear which case was accepted.
  for (const auto& c : cases) EXPECT_FALSE(history_entry_from_json(parse(c.body)).ok()) << c.why;
}

// Both NaN and infinity must be written as 0.0. The second half reads the null that a plain JSON
// writer puts in place of such a number.
TEST(HistoryEntryJson, NonFiniteDurationIsNeverWrittenAndNullReadsAsZero) {
  HistoryEntry e;
  e.duration_secs = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(history_entry_to_json(e)["duration_secs"].dump(), "0.0");
  e.duration_secs = std::numeric_limits<double>::infinity();
  EXPECT_EQ(history_entry_to_json(e)["duration_secs"].dump(), "0.0");
  auto read = history_entry_from_json(parse(R"({"timestamp":"1","text":"t","duration_secs":null,)"
                                            R"("language":"en"})"));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->duration_secs, 0.0);
}

// Nine values end at `raw_text`: index 5 sets `recovered`, 6 and 7 are null for `source` and
// `file_name`, and 8 is "raw". `synced` would be index 9, so it keeps its default of false.
TEST(HistoryEntryJson, ArrayFormReadsValuesInKeyOrder) {
  auto e = history_entry_from_json(parse(R"(["x1","5","hello",2,"fr",true,null,null,"raw"])"));
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_EQ(e->id, "x1");
  EXPECT_EQ(e->text, "hello");
  EXPECT_EQ(e->duration_secs, 2.0);
  EXPECT_TRUE(e->recovered);
  EXPECT_EQ(e->raw_text, "raw");
  EXPECT_FALSE(e->synced);
}

// The input has no `file`, yet the output shows it as null, while the three later optionals are
// left out. The `path` in the input must not come back.
TEST(RecordingMetaJson, FileIsNullWhenAbsentAndOptionalsStayOut) {
  auto m = recording_meta_from_json(
      parse(R"({"id":"s1","mode":"meeting","started_at_ms":1700000000000,"duration_secs":0,)"
            R"("status":"recording","size_bytes":0,"path":"/elsewhere"})"));
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_FALSE(m->file);
  EXPECT_EQ(json::dump_compact(recording_meta_to_json(*m)),
            R"({"id":"s1","mode":"meeting","started_at_ms":1700000000000,"duration_secs":0,)"
            R"("status":"recording","file":null,"size_bytes":0})");
  m->needs_recovery = "not-saved";
  m->transcript_file = "transcript.txt";
  m->cloud = "saved";
  m->file = "recording.wav";
  // Here the Json is handed over in memory without a text step; the numbers still pass as unsigned
  // because the members they come from are unsigned.
  auto back = recording_meta_from_json(recording_meta_to_json(*m));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, *m);
}

TEST(RecordingMetaJson, RefusesMissingOrSignedOrFractionalNumbers) {
  // Valid apart from `started_at_ms` and `size_bytes`, which the cases add, leave out or spoil.
  // The last case has good numbers and fails on the type of `file`.
  const std::string rest = R"("id":"s","mode":"m","duration_secs":1,"status":"ready")";
  for (const std::string& body : {
           "{" + rest + R"(,"started_at_ms":5})",                          // no size_bytes
           "{" + rest + R"(,"started_at_ms":-5,"size_bytes":1})",          // negative
           "{" + rest + R"(,"started_at_ms":5.5,"size_bytes":1})",         // fractional
           "{" + rest + R"(,"started_at_ms":5,"size_bytes":1,"file":3})",  // wrong type
       }) {
    EXPECT_FALSE(recording_meta_from_json(parse(body)).ok()) << body;
  }
}

TEST(RecordingMetaJson, ListingPathOnlyForAnExistingPlainFile) {
  testing::TempDir dir;
  testing::write_text(dir / "recording.wav", "RIFF");
  // This file really exists, so the null for "../outside.wav" further down shows that the name was
  // refused, not that the file was missing.
  testing::write_text(dir.path().parent_path() / "outside.wav", "RIFF");
  RecordingMeta m;
  m.id = "s";
  m.file = "recording.wav";
  EXPECT_EQ(recording_listing_json(m, dir.path())["path"], (dir / "recording.wav").string());
  Json j = recording_listing_json(m, dir.path());
  // ordered_json iterates in insertion order, so the element before end() is the one added last.
  EXPECT_EQ(std::prev(j.end()).key(), "path") << "path comes last";
  m.file = "gone.wav";
  EXPECT_TRUE(recording_listing_json(m, dir.path())["path"].is_null());
  m.file = "../outside.wav";
  EXPECT_TRUE(recording_listing_json(m, dir.path())["path"].is_null());
  m.file.reset();
  EXPECT_TRUE(recording_listing_json(m, dir.path())["path"].is_null());
  // The file lies beside the temporary folder, not in it, so the test deletes it itself.
  std::filesystem::remove(dir.path().parent_path() / "outside.wav");
}

}  // namespace
}  // namespace tv
