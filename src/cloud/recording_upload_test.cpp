/*
 * Runs upload_call_recording whole against a fake service and a fake TLS storage, and checks the
 * UploadOutcome together with what the two of them received. The fixture writes a 300,000-byte
 * recording into a temporary folder; a test then changes the file, the metadata or the scripted
 * answers and calls upload(). Answers have to be scripted first, because upload() returns after
 * its exchanges are over. The fakes keep the requests they got while a test runs, so a test with
 * several uploads compares totals or differences.
 */
#include "cloud/recording_upload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "fake_service/fake_service.h"
#include "fake_service/fake_storage.h"
#include "fake_soniox/test_certificates.h"
#include "net/test_authority.h"
#include "support/temp_dir.h"

namespace tv::cloud {
namespace {

namespace fs = std::filesystem;
using testing::FakeReply;
using testing::FakeService;
using testing::FakeStorage;

// GoogleTest builds a fresh instance for each test, so recorded requests, check counts and planted
// files don't carry over.
class RecordingUploadTest : public ::testing::Test {
 protected:
  RecordingUploadTest() {
    // The storage's certificate comes from an authority made for the test; unless the HTTP client
    // trusts it before the first upload, the PUT fails in the TLS handshake.
    EXPECT_TRUE(http::trust_test_authority(certs_.ca_pem).ok());
    meta_.id = "r1";
    meta_.mode = "meeting";
    meta_.started_at_ms = 1'700'000'000'000;
    meta_.duration_secs = 61;
    meta_.status = "ready";
    meta_.file = "recording.wav";
    meta_.size_bytes = 5;  // not the file's length: the file's own is sent
    write_audio(300'000);
  }
  // The trust is set through a free function and not held by the fixture, so it is taken back here
  // to keep it out of later tests.
  ~RecordingUploadTest() override { http::forget_test_authority(); }

  void write_audio(std::size_t n) {
    std::string bytes(n, '\0');
    // 7 is odd, so i * 7 runs through all 256 byte values before it repeats: the body holds zero
    // bytes, CR and LF, and a copy that treats it as text would fail the comparison.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 7);
    testing::write_text(audio(), bytes);
  }
  fs::path audio() const { return tmp_ / "r1" / "recording.wav"; }
  // The service hands out the storage target `answer` (its `upload_url`
  // "{storage}" is replaced by the fake storage's address).
  void target(std::string answer, int status = 200) {
    const std::string key = "{storage}";
    // Searches from the start until the key is gone; the address put in must not contain the key,
    // or the loop would not end.
    for (auto at = answer.find(key); at != std::string::npos; at = answer.find(key))
      answer.replace(at, key.size(), storage_.base_url());
    service_.on("POST", "/api/recordings/r1/upload-url", FakeReply::json(status, answer));
  }
  UploadOutcome upload() {
    // The empty stop token can't be triggered, so an upload here ends by an answer, an error or
    // the call check.
    return upload_call_recording(UploadCall{
        service_.base_url(), "tok", meta_, audio(), [this] { return call_check(); }, {}});
  }
  // Counts each question and answers true from the chosen one onwards. With call_from_check_ at 3,
  // checks 1 and 2 say no, 3 and later say yes; it has to stay at yes because the check after a
  // failed storage request must still see the call.
  bool call_check() {
    ++checks_;
    return call_from_check_ > 0 && checks_ >= call_from_check_;
  }

  testing::TempDir tmp_;
  testing::TestCertificates certs_ = testing::make_test_certificates("Storage Test Authority");
  FakeService service_;
  // Declared after certs_: members are initialised in declaration order, and this initialiser
  // reads the certificate and key.
  FakeStorage storage_{certs_.server_cert_pem, certs_.server_key_pem};
  RecordingMeta meta_;
  int checks_ = 0;
  int call_from_check_ = 0;  // 0: no call
};

TEST_F(RecordingUploadTest, TheFileGoesToTheStorageAndTheServiceIsTold) {
  // The lower-case method must be accepted, and the Content-Length of 1 must give way to the
  // file's real length.
  target(R"({"data":{"upload_url":"{storage}/b/r1?sig=x","method":"put",)"
         R"("headers":{"Content-Type":"audio/wav","x-amz-meta-id":"r1","Content-Length":"1"}}})");
  // One byte less than was sent, so the outcome shows which of the two sizes was taken.
  service_.on("POST", "/api/recordings/r1/uploaded",
              FakeReply::json(200, R"({"data":{"size_bytes":299999}})"));
  EXPECT_EQ(upload(), UploadOutcome::uploaded(299'999)) << "the stored size the service reports";

  const auto asked = service_.requests_to("/api/recordings/r1/upload-url");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(asked[0].body, R"({"content_type":"audio/wav","size_bytes":300000,"duration_secs":61,)"
                           R"("started_at_ms":1700000000000,"mode":"meeting","title":null})");
  const auto told = service_.requests_to("/api/recordings/r1/uploaded");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].body, "{}");

  const auto put = storage_.requests();
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].method, "PUT");
  EXPECT_EQ(put[0].target, "/b/r1?sig=x");
  EXPECT_EQ(put[0].body, testing::read_text(audio()));
  EXPECT_EQ(put[0].header("Content-Length"), "300000");
  EXPECT_EQ(put[0].header("Content-Type"), "audio/wav");
  EXPECT_EQ(put[0].header("x-amz-meta-id"), "r1");
  for (const char* never : {"Authorization", "X-Client", "X-Talvoruna-Client", "X-App-Version"})
    EXPECT_FALSE(put[0].has_header(never)) << never << " reached the storage";
}

// Each row scripts the answers, uploads once and compares the outcome and the number of PUTs. A
// count of 0 means the upload ended before the storage request; with 1 the file went out and a
// later answer decided. Where the completion names no usable size, the outcome carries 300,000,
// the length of the file sent.
TEST_F(RecordingUploadTest, OutcomeTable) {
  struct Case {
    const char* what;
    std::string answer;  // of upload-url
    int answer_status;
    FakeReply done;  // of the completion
    int storage_status;
    UploadOutcome outcome;
    std::size_t puts;
  };
  const FakeReply ok = FakeReply::json(200, R"({"success":true})");
  const std::string good = R"({"upload_url":"{storage}/b"})";
  // The two refused addresses don't point at the fake storage, so their PUT count of 0 alone would
  // not prove a refusal; the outcome's text does. The method is matched without regard to case,
  // the scheme is not.
  const Case cases[] = {
      {"a bare answer, no method", good, 200, ok, 200, UploadOutcome::uploaded(300'000), 1},
      {"PUT in mixed case", R"(["{storage}/b","Put"])", 200, ok, 200,
       UploadOutcome::uploaded(300'000), 1},
      {"POST", R"({"data":{"upload_url":"{storage}/b","method":"POST"}})", 200, ok, 200,
       UploadOutcome::retry_later("unexpected upload address"), 0},
      {"plain http", R"({"upload_url":"http://127.0.0.1:9/b"})", 200, ok, 200,
       UploadOutcome::retry_later("unexpected upload address"), 0},
      {"HTTPS in capitals", R"({"upload_url":"HTTPS://127.0.0.1:9/b"})", 200, ok, 200,
       UploadOutcome::retry_later("unexpected upload address"), 0},
      {"an unreadable target", R"({"data":{"method":"PUT"}})", 200, ok, 200,
       UploadOutcome::retry_later(R"(unexpected upload-url answer: missing field "upload_url")"),
       0},
      {"upload-url 500", "{}", 500, ok, 200, UploadOutcome::retry_later("server answered 500"), 0},
      {"upload-url 413", "{}", 413, ok, 200, UploadOutcome::skipped("server answered 413"), 0},
      {"upload-url 409", "{}", 409, ok, 200, UploadOutcome::retry_later("server answered 409"), 0},
      {"upload-url 401", "{}", 401, ok, 200, UploadOutcome::signed_out(), 0},
      {"upload-url 404", "{}", 404, ok, 200, UploadOutcome::not_available(), 0},
      {"storage 500", good, 200, ok, 500, UploadOutcome::retry_later("storage answered 500"), 1},
      {"completion 409", good, 200, FakeReply::json(409, "{}"), 200,
       UploadOutcome::retry_later("server didn't find the upload (409)"), 1},
      {"completion 404", good, 200, FakeReply::json(404, "{}"), 200, UploadOutcome::not_available(),
       1},
      {"completion 422", good, 200, FakeReply::json(422, "{}"), 200,
       UploadOutcome::skipped("server answered 422"), 1},
      {"a negative stored size", good, 200, FakeReply::json(200, R"({"data":{"size_bytes":-1}})"),
       200, UploadOutcome::uploaded(300'000), 1},
  };
  for (const auto& c : cases) {
    // storage_ still holds the requests of earlier rows, so this row's own PUTs are the
    // difference.
    const std::size_t before = storage_.requests().size();
    target(c.answer, c.answer_status);
    service_.on("POST", "/api/recordings/r1/uploaded", c.done);
    storage_.answer(c.storage_status);
    EXPECT_EQ(upload(), c.outcome) << c.what;
    EXPECT_EQ(storage_.requests().size() - before, c.puts) << c.what;
  }
}

// Covers the checks made before the service is asked. It answers 500 to upload-url, so a file that
// passes them ends with that text and the 1 GiB file needn't be sent.
TEST_F(RecordingUploadTest, FilesThatAreNeverUploaded) {
  service_.on("POST", "/api/recordings/r1/upload-url", FakeReply::json(500, "{}"));
  meta_.file = "call.ogg";
  EXPECT_EQ(upload(), UploadOutcome::skipped("not an audio file"));
  // A missing file name counts as a wrong type, although the audio file itself is still in place.
  meta_.file.reset();
  EXPECT_EQ(upload(), UploadOutcome::skipped("not an audio file"));
  meta_.file = "recording.wav";
  write_audio(0);
  EXPECT_EQ(upload(), UploadOutcome::skipped("empty file"));
  // Sparse files: the length is what counts, and exactly 1 GiB passes.
  ASSERT_EQ(::truncate(audio().c_str(), 1'073'741'825), 0);
  EXPECT_EQ(upload(), UploadOutcome::skipped("over 1 GB"));
  ASSERT_EQ(::truncate(audio().c_str(), 1'073'741'824), 0);
  EXPECT_EQ(upload(), UploadOutcome::retry_later("server answered 500"));
  fs::remove(audio());
  // A missing file is retried later, not skipped. The end of the reason is the system's text, so
  // only its start is compared.
  const UploadOutcome gone = upload();
  EXPECT_EQ(gone.kind, UploadOutcome::Kind::RetryLater);
  EXPECT_TRUE(gone.reason.starts_with("can't read the file: ")) << gone.reason;
  EXPECT_TRUE(service_.requests_to("/api/recordings/r1/upload-url").size() == 1u)
      << "only the 1 GiB file asked for a target";
  EXPECT_EQ(storage_timeout(50'000'000), std::chrono::seconds(2'120));
  // 1,073,741,824 / 25,000 is 42,949.67; the fraction is dropped, and 42,949 + 120 gives 43,069.
  EXPECT_EQ(storage_timeout(1'073'741'824), std::chrono::seconds(43'069));
}

TEST_F(RecordingUploadTest, OnlyARegularFileInTheFolderIsSentNeverWhatALinkNames) {
  // A file outside the recording folder that a link in the audio's place
  // names: none of its bytes may reach the storage, nor may a target be
  // asked for it.
  const fs::path secret = tmp_ / "secret.txt";
  testing::write_text(secret, "the secret's bytes");
  // Both routes are scripted to succeed, so a file wrongly accepted would show as an uploaded
  // outcome and as recorded requests.
  target(R"({"upload_url":"{storage}/b"})");
  service_.on("POST", "/api/recordings/r1/uploaded", FakeReply::json(200, "{}"));
  struct Case {
    const char* what;
    void (*plant)(const fs::path& audio, const fs::path& secret);
  } planted[] = {
      {"a link to a file outside",
       [](const fs::path& a, const fs::path& s) { fs::create_symlink(s, a); }},
      {"a relative link out of the folder",
       [](const fs::path& a, const fs::path&) { fs::create_symlink("../secret.txt", a); }},
      {"a link to a device",
       [](const fs::path& a, const fs::path&) { fs::create_symlink("/dev/zero", a); }},
      {"a link to a link",
       [](const fs::path& a, const fs::path& s) {
         // The audio path names hop, which lies inside the folder, and it is hop that leads out,
         // so the first link's target alone doesn't show where the path ends.
         fs::create_symlink(s, a.parent_path() / "hop");
         fs::create_symlink("hop", a);
       }},
      {"a FIFO",
       [](const fs::path& a, const fs::path&) { ASSERT_EQ(::mkfifo(a.c_str(), 0600), 0); }},
      {"a folder", [](const fs::path& a, const fs::path&) { fs::create_directory(a); }},
  };
  // A plain open of a FIFO without a writer blocks, so a wrong way of opening would hang this loop
  // instead of failing an expectation.
  for (const auto& c : planted) {
    // remove_all also takes away a directory, removes a link and not its target, and accepts a
    // path that isn't there.
    fs::remove_all(audio());
    fs::remove_all(audio().parent_path() / "hop");
    c.plant(audio(), secret);
    const UploadOutcome out = upload();
    EXPECT_EQ(out.kind, UploadOutcome::Kind::RetryLater) << c.what;
    EXPECT_TRUE(out.reason.starts_with("can't read the file: ")) << c.what << ": " << out.reason;
  }
  EXPECT_TRUE(service_.requests_to("/api/recordings/r1/upload-url").empty());
  EXPECT_TRUE(service_.requests_to("/api/recordings/r1/uploaded").empty());
  EXPECT_TRUE(storage_.requests().empty());

  // The announced length is the opened file's own: a file swapped in after
  // the target was asked for is not the one that is read.
  fs::remove_all(audio());
  write_audio(300'000);
  // Read before the upload, because afterwards the path names the secret file.
  const std::string sent = testing::read_text(audio());
  const std::string storage_url = storage_.base_url() + "/b";
  // The swap happens while the service answers upload-url: the file is already open by then, but
  // its body has not been read.
  service_.on("POST", "/api/recordings/r1/upload-url",
              [this, secret, storage_url](const testing::RecordedRequest&) {
                fs::remove(audio());
                fs::create_symlink(secret, audio());
                return FakeReply::json(200, R"({"upload_url":")" + storage_url + R"("})");
              });
  EXPECT_EQ(upload(), UploadOutcome::uploaded(300'000));
  const auto put = storage_.requests();
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].body, sent);
}

TEST_F(RecordingUploadTest, HeadersTheStorageMustNotBeSent) {
  // The escapes are JSON's, inside raw strings: parsing turns them into a real CR, LF and NUL, so
  // the check has to work on the decoded value. In the last two rows the name is invalid: one has
  // a space, one is empty.
  for (const char* headers : {R"({"X-Bad":"a\r\nAuthorization: Bearer stolen"})",
                              R"({"X-Nul":"a\u0000b"})", R"({"Bad Name":"v"})", R"({"":"v"})"}) {
    target(std::string(R"({"upload_url":"{storage}/b","headers":)") + headers + "}");
    EXPECT_EQ(upload(), UploadOutcome::retry_later("network: invalid header")) << headers;
  }
  EXPECT_TRUE(storage_.requests().empty());

  // The body's framing is the client's own: these are left out.
  target(R"({"upload_url":"{storage}/b","headers":{"Transfer-Encoding":"chunked",)"
         R"("connection":"close","X-Ok":"1"}})");
  service_.on("POST", "/api/recordings/r1/uploaded", FakeReply::json(200, "{}"));
  // Framing headers are dropped and the upload goes on, unlike the invalid headers above, which
  // end it.
  EXPECT_EQ(upload(), UploadOutcome::uploaded(300'000));
  const auto put = storage_.requests();
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].header("X-Ok"), "1");
  EXPECT_FALSE(put[0].has_header("Transfer-Encoding"));
  EXPECT_EQ(put[0].header("Content-Length"), "300000");
}

TEST_F(RecordingUploadTest, ACallPausesTheUpload) {
  target(R"({"upload_url":"{storage}/b"})");
  service_.on("POST", "/api/recordings/r1/uploaded", FakeReply::json(200, "{}"));
  // Already running when the target came: nothing goes to the storage.
  call_from_check_ = 1;
  EXPECT_EQ(upload(), UploadOutcome::paused_for_call());
  EXPECT_TRUE(storage_.requests().empty());
  // Starting after the first piece: the transfer stops, and it is a pause.
  checks_ = 0;
  // Check 1 comes before the storage request, check 2 before the first piece of 262,144 bytes,
  // check 3 before the remaining 37,856. The third stops the body and so fails the request; the
  // check after that failure says yes again, which makes the outcome a pause and not a network
  // error.
  call_from_check_ = 3;
  EXPECT_EQ(upload(), UploadOutcome::paused_for_call());
  // A file that was cut short must not be announced as uploaded.
  EXPECT_TRUE(service_.requests_to("/api/recordings/r1/uploaded").empty());
}

}  // namespace
}  // namespace tv::cloud
