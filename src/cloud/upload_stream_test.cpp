/*
 * Checks that a recording comes out as pieces of at most kChunk bytes, in file order, and that a
 * call or a failed read stops it at the right point. Real files go through open_upload_file;
 * ScriptedFile replaces them where a test must count, shorten or fail reads. The fixture's
 * call_check turns the call_running flag into the function a stream asks, and drain gathers the
 * items of next() to compare with pattern(). The last test pulls the bytes through fill() as a
 * request body.
 */
#include "cloud/upload_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include "fake_service/fake_service.h"
#include "net/http_client.h"
#include "support/temp_dir.h"

namespace tv::cloud {
namespace {

namespace fs = std::filesystem;
using Kind = RecordingUploadStream::Item::Kind;
constexpr std::size_t kChunk = kUploadChunkBytes;

// Bytes that differ from one position to the next, so a piece out of place
// or a zeroed one shows.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  // The i / 7 term keeps the bytes from repeating every 256 positions: position 0 gives 0, but
  // position 256 gives 33536 + 36, whose low byte is 36.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

// A file in memory that counts its reads, gives at most `per_read` bytes a
// read, and fails the read numbered `fail_at` (1-based).
class ScriptedFile final : public UploadFile {
 public:
  explicit ScriptedFile(std::string content) : content_(std::move(content)) {}
  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    // Counted before the scripted failure, so a failed read counts too, while position stays where
    // it was.
    ++reads;
    if (fail_at && reads == *fail_at) return err("Input/output error");
    // At the end of the content this is 0, which the stream takes as the end; position never
    // passes the size, so the subtraction cannot wrap.
    const std::size_t n = std::min({capacity, per_read, content_.size() - position});
    std::copy_n(content_.data() + position, n, buffer);
    position += n;
    return n;
  }
  std::size_t reads = 0;
  std::size_t position = 0;
  std::size_t per_read = SIZE_MAX;
  std::optional<std::size_t> fail_at;

 private:
  std::string content_;
};

struct Collected {
  std::vector<std::size_t> sizes;
  std::string bytes;
  std::optional<std::string> failure;
};

// Items until the end or the first failure.
Collected drain(RecordingUploadStream& stream) {
  Collected c;
  for (;;) {
    auto item = stream.next();
    if (item.kind == Kind::End) return c;
    // A failure caused by a call does not close the stream, so a test may clear the flag and drain
    // the same stream again.
    if (item.kind == Kind::Failure) {
      c.failure = item.error;
      return c;
    }
    c.sizes.push_back(item.bytes.size());
    c.bytes += item.bytes;
  }
}

class UploadStreamTest : public ::testing::Test {
 protected:
  fs::path file_of(std::size_t n) {
    const fs::path p = tmp_ / ("f" + std::to_string(n) + ".wav");
    testing::write_text(p, pattern(n));
    return p;
  }
  std::unique_ptr<UploadFile> open(const fs::path& p) {
    auto f = open_upload_file(p);
    EXPECT_TRUE(f.ok()) << f.error();
    return std::move(f).value();
  }
  std::function<bool()> call_check() {
    // The flag is read at each check, so a test can start or end a call between two items. The
    // function holds the fixture's pointer and must not outlive it.
    return [this] { return call_running.load(); };
  }

  testing::TempDir tmp_;
  std::atomic<bool> call_running{false};
};

TEST_F(UploadStreamTest, PiecesOfTheFileInOrder) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> pieces;
  } cases[] = {
      {0, {}},
      {1, {1}},
      {kChunk, {kChunk}},
      {kChunk + 1, {kChunk, 1}},
      {3 * kChunk + 5, {kChunk, kChunk, kChunk, 5}},
  };
  // A file of exactly kChunk bytes gives one piece and no empty one after it; one byte more gives
  // a second piece of 1.
  for (const auto& c : cases) {
    auto stream = stream_recording_upload(open(file_of(c.size)), call_check());
    Collected got = drain(stream);
    EXPECT_FALSE(got.failure) << c.size;
    EXPECT_EQ(got.sizes, c.pieces) << c.size;
    EXPECT_EQ(got.bytes, pattern(c.size)) << c.size;
    EXPECT_EQ(stream.next().kind, Kind::End) << "a finished stream stays finished";
  }
}

TEST_F(UploadStreamTest, AShortReadIsPassedOnAndOnlyAnEmptyOneEnds) {
  auto file = std::make_unique<ScriptedFile>(pattern(2500));
  // 2500 bytes at 1000 a read come as 1000, 1000 and 500, not joined into a fuller piece; the next
  // read returns 0 and ends the stream.
  file->per_read = 1000;
  auto stream = stream_recording_upload(std::move(file), call_check());
  Collected got = drain(stream);
  EXPECT_EQ(got.sizes, (std::vector<std::size_t>{1000, 1000, 500}));
  EXPECT_EQ(got.bytes, pattern(2500));
}

TEST_F(UploadStreamTest, ACallBeforeTheFirstPieceReadsNothing) {
  auto owned = std::make_unique<ScriptedFile>(pattern(10));
  // The stream takes over the file, so this plain pointer is good only while the stream lives.
  ScriptedFile* file = owned.get();
  auto stream = stream_recording_upload(std::move(owned), call_check());
  EXPECT_EQ(file->reads, 0u) << "nothing is read before the first item is asked for";
  call_running = true;
  // Asking twice shows that the failure repeats while the call runs and does not turn into an end.
  for (int i = 0; i < 2; ++i) {
    auto item = stream.next();
    EXPECT_EQ(item.kind, Kind::Failure);
    EXPECT_EQ(item.error, "a call started");
  }
  EXPECT_EQ(file->reads, 0u);
  // The stream stayed ready with the file where it was.
  call_running = false;
  EXPECT_EQ(drain(stream).bytes, pattern(10));
}

TEST_F(UploadStreamTest, ACallAfterThreePiecesStopsBeforeTheFourth) {
  auto owned = std::make_unique<ScriptedFile>(pattern(5 * kChunk));
  ScriptedFile* file = owned.get();
  auto stream = stream_recording_upload(std::move(owned), call_check());
  for (int i = 0; i < 3; ++i) ASSERT_EQ(stream.next().kind, Kind::Chunk);
  call_running = true;
  auto item = stream.next();
  EXPECT_EQ(item.kind, Kind::Failure);
  EXPECT_EQ(item.error, "a call started");
  // The call is checked before the read, so the refused fourth piece moves neither the count nor
  // the position.
  EXPECT_EQ(file->reads, 3u);
  EXPECT_EQ(file->position, 3 * kChunk);
}

TEST_F(UploadStreamTest, AReadThatFailsHalfWayComesAfterThePiecesBeforeIt) {
  auto file = std::make_unique<ScriptedFile>(pattern(4 * kChunk));
  file->fail_at = 3;
  auto stream = stream_recording_upload(std::move(file), call_check());
  Collected got = drain(stream);
  EXPECT_EQ(got.sizes, (std::vector<std::size_t>{kChunk, kChunk}));
  EXPECT_EQ(got.failure, "Input/output error");
}

TEST_F(UploadStreamTest, OnlyARegularFileIsOpened) {
  EXPECT_FALSE(open_upload_file(tmp_ / "missing.wav").ok());
  EXPECT_FALSE(open_upload_file(tmp_.path()).ok());
  const fs::path fifo = tmp_ / "fifo.wav";
  // A blocking open of a FIFO for reading waits for a writer, so it would hang this test, not fail
  // it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto refused = open_upload_file(fifo);  // returns at once: no writer is waited for
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "not a regular file");
}

// The stream as the body of a real request: the service receives the file
// exactly, in the length announced; a call that starts part-way ends the
// request with the stream's failure and no further read.
TEST_F(UploadStreamTest, AsTheBodyOfARequest) {
  testing::FakeService storage;
  storage.on("PUT", "/bucket/r1", testing::FakeReply::json(200, "{}"));
  auto client = http::ClientBuilder().timeout(std::chrono::seconds(30)).build();
  ASSERT_TRUE(client.ok()) << client.error();

  auto stream = stream_recording_upload(open(file_of(kChunk + 1)), call_check());
  http::Request put;
  put.method = "PUT";
  put.url = storage.base_url() + "/bucket/r1";
  put.body_size = kChunk + 1;
  put.body_source = [&stream](char* buffer, std::size_t capacity) {
    return stream.fill(buffer, capacity);
  };
  const http::Reply reply = client->send(put);
  ASSERT_EQ(reply.status, 200) << reply.error;
  const auto got = storage.requests_to("/bucket/r1");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header("Content-Length"), std::to_string(kChunk + 1));
  EXPECT_EQ(got[0].body, pattern(kChunk + 1));

  auto owned = std::make_unique<ScriptedFile>(pattern(6 * kChunk));
  ScriptedFile* file = owned.get();
  // With 0, 1 or 2 reads counted the check lets the next one through; at 3 it reports a call, so
  // the last three of the six announced pieces are never read.
  auto stopped = stream_recording_upload(std::move(owned), [&] { return file->reads >= 3; });
  put.body_size = 6 * kChunk;
  put.body_source = [&stopped](char* buffer, std::size_t capacity) {
    return stopped.fill(buffer, capacity);
  };
  const http::Reply cut = client->send(put);
  EXPECT_FALSE(cut.has_status());
  EXPECT_EQ(cut.error, "a call started");
  EXPECT_EQ(cut.failure, http::Reply::Failure::Send);
  EXPECT_FALSE(cut.cancelled);
  EXPECT_EQ(file->reads, 3u);
}

}  // namespace
}  // namespace tv::cloud
