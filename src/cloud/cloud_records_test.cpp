/*
 * Checks the readers, writers and filters of the cloud records on literal JSON and small hand-made
 * lists. Reader tests are tables: each row's text goes through the strict parser and then the
 * record reader, and the outcome is compared with the row. Recordings that read are also written
 * back, so one string comparison covers all of their fields. The remaining tests build records
 * directly and check order, duplicates, exact matching of ids and the rules for upload targets.
 */
#include "cloud/cloud_records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tv::cloud {
namespace {

// Text that does not parse marks the test as failed, but a null value is still returned so that a
// failed result is not dereferenced.
json::Json parse(const std::string& text) {
  auto v = json::parse_strict(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Json();
}

// Goes through the page writer, which puts out all seven keys, so a field that was read wrongly or
// left out shows in the text.
std::string written(const CloudRecording& r) { return json::dump_compact(cloud_recording_json(r)); }

// What a record holding nothing but the id "a1" becomes: empty mode, zero numbers and null for the
// two optional texts. Several rows below share it, because ignored or null input must leave the
// same result.
constexpr const char* kDefaults =
    R"({"session_id":"a1","mode":"","title":null,"started_at_ms":0,"duration_secs":0,)"
    R"("size_bytes":0,"content_type":null})";

// One list element, read and written back, or refused (empty `written`).
struct ElementCase {
  const char* element;
  const char* written;  // nullptr: the read fails
};

TEST(CloudRecordingReader, ElementTable) {
  // The size rows sit on both sides of the 64-bit limit: 18446744073709551615 is 2^64 - 1 and must
  // survive the round trip digit for digit, while one more must be refused.
  const ElementCase cases[] = {
      {R"({"session_id":"a1"})", kDefaults},
      {R"({"session_id":"a1","mode":"sales","title":"T","started_at_ms":5,"duration_secs":60,)"
       R"("size_bytes":18446744073709551615,"content_type":"audio/wav"})",
       R"({"session_id":"a1","mode":"sales","title":"T","started_at_ms":5,"duration_secs":60,)"
       R"("size_bytes":18446744073709551615,"content_type":"audio/wav"})"},
      // Unknown keys are dropped, whatever their value.
      {R"({"extra":{"deep":[1]},"session_id":"a1","url":null})", kDefaults},
      // null reads as none for the optional texts only.
      {R"({"session_id":"a1","title":null,"content_type":null})", kDefaults},
      // Array form: fields in order, trailing ones defaulted.
      {R"(["a1","sales"])",
       R"({"session_id":"a1","mode":"sales","title":null,"started_at_ms":0,"duration_secs":0,)"
       R"("size_bytes":0,"content_type":null})"},
      {R"(["a1","m",null,1,2,3,"audio/mp4"])",
       R"({"session_id":"a1","mode":"m","title":null,"started_at_ms":1,"duration_secs":2,)"
       R"("size_bytes":3,"content_type":"audio/mp4"})"},
      // Numbers must be written as non-negative integers: a whole value
      // written with a fraction or an exponent is refused as well.
      {R"({"session_id":"a1","duration_secs":61.5})", nullptr},
      {R"({"session_id":"a1","duration_secs":60.0})", nullptr},
      {R"({"session_id":"a1","duration_secs":6e1})", nullptr},
      {R"({"session_id":"a1","size_bytes":-1})", nullptr},
      {R"({"session_id":"a1","size_bytes":18446744073709551616})", nullptr},
      {R"({"session_id":"a1","started_at_ms":null})", nullptr},
      {R"({"session_id":"a1","started_at_ms":"5"})", nullptr},
      // Texts take only strings; session_id and mode refuse null.
      {R"({"mode":"sales"})", nullptr},
      {R"({"session_id":null})", nullptr},
      {R"({"session_id":7})", nullptr},
      {R"({"session_id":"a1","mode":null})", nullptr},
      {R"({"session_id":"a1","title":5})", nullptr},
      {R"({"session_id":"a1","content_type":true})", nullptr},
      {R"(["a1","m",null,1,2,3,"audio/mp4","x"])", nullptr},
      {R"([])", nullptr},
      {R"([null])", nullptr},
      {R"("a1")", nullptr},
      {R"(5)", nullptr},
      {R"(null)", nullptr},
  };
  for (const auto& c : cases) {
    // parse() demands valid JSON, so a row expected to fail must be refused by the record reader
    // and not by the parser before it.
    auto r = read_cloud_recording(parse(c.element));
    if (c.written) {
      // An assertion rather than an expectation, because the next line dereferences the result. A
      // failure here ends the test and leaves the later rows unchecked.
      ASSERT_TRUE(r.ok()) << c.element << ": " << r.error();
      EXPECT_EQ(written(*r), c.written) << c.element;
    } else {
      EXPECT_FALSE(r.ok()) << c.element;
    }
  }
}

TEST(CloudRecordingReader, OneBadElementFailsTheWholePage) {
  // The bad element stands between two good ones, so returning the readable part of the page would
  // be caught.
  auto page = parse(R"([{"session_id":"a1"},{"session_id":"a2","duration_secs":61.5},)"
                    R"({"session_id":"a3"}])");
  auto list = parse_cloud_recordings(&page);
  ASSERT_FALSE(list.ok());
  // Looks for the key alone, which leaves the rest of the wording free to change without breaking
  // this test.
  EXPECT_NE(list.error().find("duration_secs"), std::string::npos) << list.error();

  // The object and the array form may be mixed within one list, since the form is chosen for each
  // element separately.
  auto good = parse(R"([{"session_id":"b"},["a"]])");
  auto ok = parse_cloud_recordings(&good);
  ASSERT_TRUE(ok.ok()) << ok.error();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].session_id, "b");
  EXPECT_EQ((*ok)[1].session_id, "a");

  EXPECT_FALSE(parse_cloud_recordings(nullptr).ok()) << "a missing member";
  for (const char* not_a_list : {"null", "{}", R"({"session_id":"a"})", R"("a")"}) {
    auto v = parse(not_a_list);
    EXPECT_FALSE(parse_cloud_recordings(&v).ok()) << not_a_list;
  }
}

TEST(CloudRecordingList, WrittenCompactWithKeysInOrder) {
  EXPECT_EQ(write_cloud_recording_list({true, {}}), R"({"available":true,"recordings":[]})");
  EXPECT_EQ(write_cloud_recording_list({false, {}}), R"({"available":false,"recordings":[]})");
  // The values follow the member order of the struct: 1, 2 and 3 are started_at_ms, duration_secs
  // and size_bytes. Reordering the members would change what this line means.
  CloudRecordingList list{true, {CloudRecording{"a1", "meeting", "Weekly", 1, 2, 3, std::nullopt}}};
  EXPECT_EQ(write_cloud_recording_list(list),
            R"({"available":true,"recordings":[{"session_id":"a1","mode":"meeting",)"
            R"("title":"Weekly","started_at_ms":1,"duration_secs":2,"size_bytes":3,)"
            R"("content_type":null}]})");
}

// Reduces a list to its ids so that one comparison checks both which records are left and their
// order.
std::vector<std::string> ids_of(const std::vector<CloudRecording>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.session_id);
  return out;
}

// Numbers started_at_ms from 1 upwards, which lets a test tell two records with the same id apart.
std::vector<CloudRecording> records(std::initializer_list<const char*> ids) {
  std::vector<CloudRecording> out;
  std::uint64_t n = 0;
  for (const char* id : ids) out.push_back(CloudRecording{id, "m", std::nullopt, ++n, 0, 0, {}});
  return out;
}

TEST(CloudRecordingFilters, DedupeKeepsTheFirstAndDropQueuedHides) {
  // "a" stands at places 1 and 4 and "b" at 2 and 6. The later ones go, while "A" stays because
  // case makes it a different id, so the numbers left are 1, 2, 3 and 5.
  auto list = records({"a", "b", "A", "a", "c", "b"});
  dedupe_cloud_recordings(list);
  EXPECT_EQ(ids_of(list), (std::vector<std::string>{"a", "b", "A", "c"}));
  EXPECT_EQ(list[0].started_at_ms, 1u) << "the first copy stays where it came";

  // Only "b" matches: "zz" is not in the list, and "C" must not take "c" with it.
  drop_queued_deletes(list, {"b", "zz", "C"});
  EXPECT_EQ(ids_of(list), (std::vector<std::string>{"a", "A", "c"}));
  // An empty queue must leave the list alone.
  drop_queued_deletes(list, {});
  EXPECT_EQ(list.size(), 3u);
}

// One upload-url reply value, and what reads of it.
struct TargetCase {
  const char* value;
  bool reads;
  // The defaults are those of UploadUrl itself, so a row names a method or a header count only
  // where it differs. Rows that fail to read do not use either.
  const char* method = "PUT";
  std::size_t headers = 0;
};

TEST(UploadUrlReader, Table) {
  // The unknown "ttl" key is skipped in the object form, but a fourth array element has no field
  // to go to and is refused. A null is refused for method and headers too, although leaving them
  // out is fine.
  const TargetCase cases[] = {
      {R"({"upload_url":"https://s/x"})", true},
      {R"({"upload_url":"https://s/x","method":"put","headers":{"A":"1","B":"2"},"ttl":5})", true,
       "put", 2},
      {R"(["https://s/x","POST"])", true, "POST"},
      {R"(["https://s/x","PUT",{}])", true},
      {R"(["https://s/x","PUT",{},1])", false},
      {R"({"method":"PUT"})", false},
      {R"({"upload_url":null})", false},
      {R"({"upload_url":"https://s/x","method":null})", false},
      {R"({"upload_url":"https://s/x","headers":null})", false},
      {R"({"upload_url":"https://s/x","headers":{"A":5}})", false},
      {R"({"upload_url":"https://s/x","headers":{"A":null}})", false},
      {R"({"upload_url":"https://s/x","headers":["A"]})", false},
      {R"("https://s/x")", false},
  };
  for (const auto& c : cases) {
    auto t = read_upload_url(parse(c.value));
    // Stops the test on a mismatch: if a row expected to fail did read, or the reverse, the checks
    // below would compare meaningless values.
    ASSERT_EQ(t.ok(), c.reads) << c.value;
    if (!t.ok()) continue;
    EXPECT_EQ(t->upload_url, "https://s/x");
    EXPECT_EQ(t->method, c.method) << c.value;
    EXPECT_EQ(t->headers.size(), c.headers) << c.value;
  }
  // The strict reader refuses a key given twice before the record sees it.
  EXPECT_FALSE(json::parse_strict(R"({"upload_url":"https://a","upload_url":"https://b"})").ok());
}

TEST(UploadUrlReader, TargetCheckAndHeaders) {
  struct Case {
    const char* method;
    const char* url;
    bool ok;
  } cases[] = {
      {"PUT", "https://s/x", true},   {"put", "https://s/x", true},
      {"pUt", "https://", true},      {"POST", "https://s/x", false},
      {"PUTS", "https://s/x", false}, {"PUT", "http://s/x", false},
      {"PUT", "HTTPS://s/x", false},  {"PUT", "https:/", false},
      {"PUT", " https://s/x", false},
  };
  for (const auto& c : cases) {
    // UploadUrl takes the address first while a Case lists the method first, hence the swapped
    // order.
    auto st = check_upload_target(UploadUrl{c.url, c.method, {}});
    EXPECT_EQ(st.ok(), c.ok) << c.method << " " << c.url;
    if (!st.ok()) {
      EXPECT_EQ(st.error(), "unexpected upload address");
    }
  }
  // Two spellings of Content-Length are separate keys in the map, so both reach the filter and
  // each must be recognised.
  UploadUrl t{"https://s/x",
              "PUT",
              {{"Content-Length", "9"},
               {"content-LENGTH", "1"},
               {"x-amz-acl", "private"},
               {"Content-Type", "audio/wav"}}};
  auto h = upload_headers(t);
  // Content-Type comes first although it was listed last, because the map sorts by bytes and "C"
  // comes before "x".
  EXPECT_EQ(h, (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "audio/wav"},
                                                                 {"x-amz-acl", "private"}}));
}

}  // namespace
}  // namespace tv::cloud
