/*
 * Pins the voice book's file format and the rules for loading it. Most tests build JSON text by
 * hand, write it into a temporary folder and check the outcome or the loaded values; others encode
 * a book and compare the exact text, so any change of layout shows up as a failure. The folder
 * search is tested with file times set by hand, because files written one after another may carry
 * equal or nearly equal times. The remaining tests cover a replace that fails and the strict
 * base64 rules.
 */
#include "voice/book_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "runtime/atomic_file.h"
#include "support/temp_dir.h"
#include "voice/voice_session.h"

namespace tv::voice {
namespace {

namespace fs = std::filesystem;
// The hand-written JSON below repeats this tag literally, so both must change together.
constexpr std::string_view kTag = "campplus-zhen@aa3cfc16";

using testing::TempDir;

// The stream is a temporary, closed at the end of the statement, so the whole text is in the file
// before a test reads it.
void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

BookLoad::Kind load_kind(const std::string& text) {
  TempDir dir;
  write_text(dir.path() / "voices.json", text);
  return read_voice_book(dir.path() / "voices.json", kTag, default_voice_tuning()).load.kind;
}

// The arguments are pasted in as raw JSON, so a case can pass malformed or wrongly typed parts.
// With the default next_id of 10, ids 1 to 9 are valid.
std::string with(const std::string& persons, const std::string& keys = "[]",
                 const std::string& dim = "192", const std::string& next = "10") {
  return R"({"version":1,"model":"campplus-zhen@aa3cfc16","dim":)" + dim + R"(,"persons":)" +
         persons + R"(,"keys":)" + keys + R"(,"next_id":)" + next + "}";
}

// Fixes member order, the absence of spaces, and dim 0 for a book whose dim is not set yet.
TEST(BookFile, AFreshBookIsExactlyItsEightyNineCharacters) {
  auto text = encode_voice_book(fresh_voice_book(default_voice_tuning()), kTag);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(
      *text,
      R"({"version":1,"model":"campplus-zhen@aa3cfc16","dim":0,"persons":[],"keys":[],"next_id":1})");
  EXPECT_EQ(text->size(), 89u);
}

TEST(BookFile, EncodingSortsAssignedKeysAndWritesShortestWeights) {
  VoiceBook b = fresh_voice_book(default_voice_tuning());
  b.dim = 2;
  Person p;
  p.id = 1;
  p.centroid = {1.0f, -0.5f};
  // As a double this float is slightly more than 0.001; the text must hold the shortest form that
  // gives the same float back.
  p.weight = 0.001f;
  p.first_ms = 500;
  p.speech_ms = 2500;
  b.persons.push_back(p);
  b.next_id = 2;
  // Inserted out of order on purpose. The expected order is by part and then by label bytes, which
  // puts "label 10" ahead of "label 2" because '1' sorts before '2'.
  b.keys.emplace(SpeakerKey{2, "label 1"}, AssignedKey{1});
  b.keys.emplace(SpeakerKey{1, "label 2"}, AssignedKey{1});
  b.keys.emplace(SpeakerKey{1, "label 10"}, AssignedKey{1});
  // Has no person yet, so it must be absent from the text.
  b.keys.emplace(SpeakerKey{0, "pending"}, PendingKey{});
  auto text = encode_voice_book(b, kTag);
  ASSERT_TRUE(text.ok());
  // The centroid is eight bytes, 00 00 80 3F for 1.0 and 00 00 00 BF for -0.5. Eight bytes leave a
  // last group of two, hence the single "=".
  EXPECT_EQ(
      *text,
      R"({"version":1,"model":"campplus-zhen@aa3cfc16","dim":2,"persons":[{"id":1,"centroid":"AACAPwAAAL8=",)"
      R"("weight":0.001,"first_ms":500,"speech_ms":2500}],"keys":[{"part":1,"soniox":"label 10","person":1},)"
      R"({"part":1,"soniox":"label 2","person":1},{"part":2,"soniox":"label 1","person":1}],"next_id":2})");
}

// Encodes, loads and encodes again. Comparing the texts covers every stored value, down to the
// last bit of each float.
TEST(BookFile, ARoundTripGivesTheSameText) {
  VoiceBook b = fresh_voice_book(default_voice_tuning());
  b.dim = 192;
  for (std::uint32_t id : {1u, 3u, 4u}) {
    Person p;
    p.id = id;
    for (int k = 0; k < 192; ++k) p.centroid.push_back(std::sin(0.1f * k * id) / 7.0f);
    // Person 3 sits exactly on the default cap and the others below it; a larger weight would be
    // lowered on loading and change the text.
    p.weight = id == 3 ? 60.0f : 12.5f + 0.1f * id;
    p.first_ms = 1000 * id;
    p.speech_ms = 7777 * id;
    b.persons.push_back(p);
  }
  // Person 3 loses the centroid while dim stays 192, a combination the loader must accept.
  b.persons[1].centroid.clear();
  b.next_id = 5;
  b.keys.emplace(SpeakerKey{0, "1"}, AssignedKey{1});
  b.keys.emplace(SpeakerKey{1, "1"}, AssignedKey{4});
  // A two-byte UTF-8 letter and quotes, so escaping has to work in both directions.
  b.keys.emplace(SpeakerKey{1, "\xc3\xa9 \"quoted\""}, AssignedKey{3});
  TempDir dir;
  const auto first = encode_voice_book(b, kTag).value();
  ASSERT_TRUE(write_file_atomically(dir.path() / "voices.json", first).ok());
  auto loaded = read_voice_book(dir.path() / "voices.json", kTag, default_voice_tuning());
  ASSERT_EQ(loaded.load.kind, BookLoad::Kind::Book);
  EXPECT_EQ(loaded.load.debug_text(), "Book(3)");
  EXPECT_EQ(encode_voice_book(loaded.book, kTag).value(), first);
  // The text has no parts member; person 4 gets part 1 back from the key that names it.
  EXPECT_EQ(loaded.book.persons[2].parts, (std::set<std::uint32_t>{1}));
}

TEST(BookFile, WhatEachFileLoadsAs) {
  using K = BookLoad::Kind;
  // Sixteen bytes: 1.0, -0.5, 1.0, -0.5. It fits dim 4 and must fail with dim 0.
  const std::string c4 = "\"AACAPwAAAL8AAIA/AAAAvw==\"";  // 4 floats
  struct Case {
    const char* what;
    std::string text;
    K kind;
  };
  // Broken JSON is Corrupt, while valid JSON without a matching version and model is OtherModel,
  // even "{}". Some cases turn on one detail. "AAAAAAA=" is valid base64 but holds five bytes, not
  // a multiple of four. The repeated id is 0 and then 1; keeping the first would make it Corrupt,
  // as id 0 is refused. A weight of -0.0 passes, because it does not compare below zero.
  const Case cases[] = {
      {"empty file", "", K::Corrupt},
      {"not JSON", "voices", K::Corrupt},
      {"trailing text", with("[]") + "x", K::Corrupt},
      {"empty object", "{}", K::OtherModel},
      {"top-level array", "[]", K::OtherModel},
      {"version 2", R"({"version":2,"model":"campplus-zhen@aa3cfc16"})", K::OtherModel},
      {"version 1.0", R"({"version":1.0,"model":"campplus-zhen@aa3cfc16"})", K::OtherModel},
      {"version \"1\"", R"({"version":"1","model":"campplus-zhen@aa3cfc16"})", K::OtherModel},
      {"other model",
       R"({"version":1,"model":"other@1","dim":0,"persons":[],"keys":[],"next_id":1})",
       K::OtherModel},
      {"fresh", with("[]", "[]", "0", "1"), K::Book},
      {"no speech_ms", with(R"([{"id":1,"centroid":"","weight":1,"first_ms":0}])"), K::Book},
      {"no first_ms", with(R"([{"id":1,"centroid":"","weight":1}])"), K::Corrupt},
      {"person as four values", with(R"([[3,"",0,500]])"), K::Book},
      {"person as three values", with(R"([[3,"",0]])"), K::Corrupt},
      {"key as two values", with(R"([[3,"",0,500]])", R"([[0,"1"]])"), K::Corrupt},
      {"unknown keys ignored", with(R"([{"id":1,"centroid":"","weight":1,"first_ms":0,"x":[]}])"),
       K::Book},
      {"weight 75 capped", with(R"([{"id":1,"centroid":"","weight":75,"first_ms":0}])"), K::Book},
      {"weight -1", with(R"([{"id":1,"centroid":"","weight":-1,"first_ms":0}])"), K::Corrupt},
      {"weight -0.0", with(R"([{"id":1,"centroid":"","weight":-0.0,"first_ms":0}])"), K::Book},
      {"weight null", with(R"([{"id":1,"centroid":"","weight":null,"first_ms":0}])"), K::Corrupt},
      {"id with fraction", with(R"([{"id":1.5,"centroid":"","weight":1,"first_ms":0}])"),
       K::Corrupt},
      {"negative first_ms", with(R"([{"id":1,"centroid":"","weight":1,"first_ms":-1}])"),
       K::Corrupt},
      {"centroid of 5 bytes", with(R"([{"id":1,"centroid":"AAAAAAA=","weight":1,"first_ms":0}])"),
       K::Corrupt},
      {"base64 without padding",
       with(R"([{"id":1,"centroid":"AACAPwAAAL8","weight":1,"first_ms":0}])", "[]", "2"),
       K::Corrupt},
      {"empty centroid, dim 192", with(R"([{"id":1,"centroid":"","weight":1,"first_ms":0}])"),
       K::Book},
      {"centroid, dim 0",
       with(R"([{"id":1,"centroid":)" + c4 + R"(,"weight":1,"first_ms":0}])", "[]", "0"),
       K::Corrupt},
      {"centroid of dim",
       with(R"([{"id":1,"centroid":)" + c4 + R"(,"weight":1,"first_ms":0}])", "[]", "4"), K::Book},
      {"next_id 0, no persons", with("[]", "[]", "0", "0"), K::Book},
      {"next_id 1000001", with("[]", "[]", "0", "1000001"), K::Corrupt},
      {"id equals next_id", with(R"([{"id":10,"centroid":"","weight":1,"first_ms":0}])"),
       K::Corrupt},
      {"id 0", with(R"([{"id":0,"centroid":"","weight":1,"first_ms":0}])"), K::Corrupt},
      {"duplicate id", with(R"([[2,"",0,0],[2,"",0,0]])"), K::Corrupt},
      {"duplicate key", with(R"([[2,"",0,0]])", R"([[0,"a",2],[0,"a",2]])"), K::Corrupt},
      {"key part 1000001", with(R"([[2,"",0,0]])", R"([[1000001,"a",2]])"), K::Corrupt},
      {"key without person", with(R"([[2,"",0,0]])", R"([[0,"a",3]])"), K::Corrupt},
      {"persons null", with("null"), K::Corrupt},
      {"repeated key keeps the last value",
       with(R"([{"id":0,"id":1,"centroid":"","weight":1,"first_ms":0}])"), K::Book},
      {"too deep", with("[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]"), K::Corrupt},
  };
  // Each failure prints the case's label, and the loop goes on to the remaining cases.
  for (const Case& c : cases) EXPECT_EQ(load_kind(c.text), c.kind) << c.what;
}

// Mixes the array and object shapes for both persons and keys, and checks what arrives in the
// book, not just the outcome.
TEST(BookFile, LoadedValues) {
  TempDir dir;
  write_text(dir.path() / "voices.json",
             with(R"([[3,"",0,500],{"id":1,"centroid":"","weight":75,"first_ms":9,"speech_ms":4}])",
                  R"([[4,"b",3],{"part":2,"soniox":"a","person":3}])", "192", "5"));
  auto loaded = read_voice_book(dir.path() / "voices.json", kTag, default_voice_tuning());
  ASSERT_EQ(loaded.load.kind, BookLoad::Kind::Book);
  const VoiceBook& b = loaded.book;
  ASSERT_EQ(b.persons.size(), 2u);
  // Sorted by id, not in the order of the file.
  EXPECT_EQ(b.persons[0].id, 1u);
  // The file says 75; loading lowers it to the default cap.
  EXPECT_EQ(b.persons[0].weight, 60.0f);
  EXPECT_EQ(b.persons[1].id, 3u);
  EXPECT_EQ(b.persons[1].first_ms, 500u);
  // Left out in the four-value form, so it is zero.
  EXPECT_EQ(b.persons[1].speech_ms, 0u);
  // Collected from two keys with different labels, one in each shape.
  EXPECT_EQ(b.persons[1].parts, (std::set<std::uint32_t>{2, 4}));
  EXPECT_EQ(b.dim, 192u);
  EXPECT_EQ(b.next_id, 5u);
}

// A path with nothing there is Missing; a folder at that path opens but is not a regular file, so
// it is Corrupt. The caller still gets a usable fresh book.
TEST(BookFile, MissingAndUnreadable) {
  TempDir dir;
  EXPECT_EQ(read_voice_book(dir.path() / "voices.json", kTag, default_voice_tuning()).load.kind,
            BookLoad::Kind::Missing);
  fs::create_directories(dir.path() / "folder" / "voices.json");
  auto folder =
      read_voice_book(dir.path() / "folder" / "voices.json", kTag, default_voice_tuning());
  EXPECT_EQ(folder.load.kind, BookLoad::Kind::Corrupt);
  EXPECT_EQ(folder.book.next_id, 1u);
  EXPECT_TRUE(folder.book.persons.empty());
}

TEST(BookFile, FolderNamesOfASession) {
  struct Case {
    const char* name;
    bool belongs;
  };
  // The suffix must be one or more digits, and leading zeros are fine. "S2" and "SS" fail for want
  // of the dash, "S-" because nothing follows it.
  for (const Case& c :
       {Case{"S", true}, Case{"S-2", true}, Case{"S-0007", true}, Case{"S-", false},
        Case{"S-2b", false}, Case{"S-x", false}, Case{"SS", false}, Case{"S2", false}}) {
    EXPECT_EQ(is_call_folder_name(c.name, "S", "S-"), c.belongs) << c.name;
  }
}

TEST(BookFile, TheNewestBookOfTheSessionAndModelIsFound) {
  TempDir dir;
  const auto fresh = encode_voice_book(fresh_voice_book(default_voice_tuning()), kTag).value();
  const auto foreign =
      encode_voice_book(fresh_voice_book(default_voice_tuning()), "other@2").value();
  // An empty recordings folder and one that does not exist both give no result, not an error.
  EXPECT_FALSE(find_latest_call_book(dir.path(), "abc", kTag));
  EXPECT_FALSE(find_latest_call_book(dir.path() / "none", "abc", kTag));
  write_text(dir.path() / "abc" / "voices.json", fresh);
  write_text(dir.path() / "abc-2" / "voices.json", fresh);
  // Belongs to the session, but was written with another model; it is given the newest time below
  // and must still lose.
  write_text(dir.path() / "abc-3" / "voices.json", foreign);
  // This and the next two have names that do not belong to session "abc", yet hold a loadable
  // book, so only the name check can exclude them.
  write_text(dir.path() / "abc-" / "voices.json", fresh);
  write_text(dir.path() / "abc-4x" / "voices.json", fresh);
  write_text(dir.path() / "abcd" / "voices.json", fresh);
  // All times derive from one reading of the clock, which keeps their order exact: "abc" is 20
  // seconds old, "abc-2" is 10, and the entries that must be ignored are the newest.
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(dir.path() / "abc" / "voices.json", now - std::chrono::seconds(20));
  fs::last_write_time(dir.path() / "abc-2" / "voices.json", now - std::chrono::seconds(10));
  fs::last_write_time(dir.path() / "abc-3" / "voices.json", now);
  fs::last_write_time(dir.path() / "abc-" / "voices.json", now);
  fs::last_write_time(dir.path() / "abc-4x" / "voices.json", now);
  fs::last_write_time(dir.path() / "abcd" / "voices.json", now);
  EXPECT_EQ(find_latest_call_book(dir.path(), "abc", kTag), dir.path() / "abc-2" / "voices.json");
  // Equal times: the one listed later wins.
  fs::last_write_time(dir.path() / "abc" / "voices.json", now - std::chrono::seconds(10));
  // The order of a directory listing is unspecified, so the expected winner is found by listing
  // the same folder, not by assuming that either name comes last.
  std::optional<fs::path> later;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const auto n = e.path().filename().string();
    if (n == "abc" || n == "abc-2") later = e.path() / "voices.json";
  }
  EXPECT_EQ(find_latest_call_book(dir.path(), "abc", kTag), later);
}

// Checks that a write which cannot finish leaves the destination untouched and no temporary file
// behind.
TEST(BookFile, AFailedReplaceKeepsWhatWasThere) {
  TempDir dir;
  // A folder in the book's place cannot be replaced by a file.
  fs::create_directories(dir.path() / "voices.json");
  // Makes the folder non-empty and gives the test some content to look for afterwards.
  write_text(dir.path() / "voices.json" / "kept", "old");
  AtomicWriteStep step{};
  auto st = write_file_atomically(dir.path() / "voices.json", "new", {}, &step);
  EXPECT_FALSE(st.ok());
  // The failure must come at the replacing step, which shows that the earlier steps went through.
  EXPECT_EQ(step, AtomicWriteStep::kReplace);
  EXPECT_FALSE(fs::exists(dir.path() / "voices.json.tmp"));
  std::ifstream in(dir.path() / "voices.json" / "kept");
  std::string old;
  in >> old;
  EXPECT_EQ(old, "old");
}

TEST(BookFile, StrictBase64) {
  struct Case {
    const char* text;
    bool ok;
  };
  // "AB==" and "AAB=" are padded correctly, but their last character sets bits that belong to no
  // byte: B is 1, and the low four or two bits must be zero. "AA" lacks its padding, "A===" has
  // only six bits and cannot form a byte, and "AA-_" uses the URL-safe alphabet.
  for (const Case& c :
       {Case{"", true}, Case{"AAAA", true}, Case{"AA==", true}, Case{"AAA=", true},
        Case{"AB==", false}, Case{"AAB=", false}, Case{"AA", false}, Case{"A===", false},
        Case{"AA=A", false}, Case{"AA\nA", false}, Case{"AA-_", false}, Case{"=AAA", false}}) {
    EXPECT_EQ(decode_base64_strict(c.text).ok(), c.ok) << c.text;
  }
}

}  // namespace
}  // namespace tv::voice
