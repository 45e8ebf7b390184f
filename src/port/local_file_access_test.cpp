/*
 * Checks, on real files in a temporary folder, which paths are served, how a range header turns
 * into a status and bytes, and that a long file is read in bounded memory. The fixture lays one
 * servable recording among entries that must be refused, each for a different reason. Paths are
 * percent-encoded first, save where raw or broken input is the point. Small answers are compared
 * whole through serve_local_file, while the big file is drained piece by piece from
 * open_local_file, since holding its body would spoil the memory measurement.
 */
#include "port/local_file_access.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "support/temp_dir.h"

namespace tv::port {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

// The test framework builds a new fixture for each test, so files one test adds are not seen by
// the next.
class LocalFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    config = tmp.path() / "com.talvoruna.desktop";
    write_text(config / "recordings" / "rec-1" / "call.ogg", "0123456789");
    write_text(config / "config.json", "{\"secret\":1}");
    write_text(tmp / "elsewhere.txt", "outside");
    // The folder name begins with "recordings", so a check that compared paths as plain text
    // prefixes would let this file through.
    write_text(config / "recordings-old" / "x.ogg", "sibling");
    // The link lies inside the folder but its target does not, so it is refused only if links are
    // resolved before the check.
    fs::create_symlink(tmp / "elsewhere.txt", config / "recordings" / "link.ogg");
    fs::create_directories(config / "recordings" / "folder");
  }
  std::string enc(const fs::path& p) { return percent_encode(p.string()); }
  TempDir tmp;
  fs::path config;
};

TEST_F(LocalFiles, OnlyRegularFilesUnderRecordingsAreServed) {
  auto ok = resolve_recording_file(enc(config / "recordings" / "rec-1" / "call.ogg"), config);
  ASSERT_TRUE(ok) << ok.error();
  // The last entry is relative: it would name the served recording if read from the configuration
  // folder, and is refused all the same.
  for (const fs::path& p : {config / "config.json", config / "recordings" / ".." / "config.json",
                            config / "recordings" / "link.ogg", config / "recordings-old" / "x.ogg",
                            config / "recordings", config / "recordings" / "folder",
                            fs::path("recordings/rec-1/call.ogg")}) {
    EXPECT_FALSE(resolve_recording_file(enc(p), config)) << p;
  }
  // Not percent-encoded at all still resolves the same way.
  EXPECT_FALSE(resolve_recording_file((config / "recordings/../config.json").string(), config));
  // The text ends in the middle of an escape, so decoding fails before any path is looked up.
  EXPECT_FALSE(resolve_recording_file("%2Fetc%2", config));
  // A decoded NUL would end the path early in system calls, which would then see a different name
  // from the one checked.
  EXPECT_FALSE(resolve_recording_file("%2Ftmp%00x", config));
}

TEST_F(LocalFiles, AnswersWithRanges) {
  const std::string file = enc(config / "recordings" / "rec-1" / "call.ogg");
  auto whole = serve_local_file(file, "", config);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "0123456789");
  EXPECT_EQ(whole.content_type, "audio/ogg");
  struct Case {
    const char* range;
    int status;
    const char* body;
    const char* content_range;
  };
  // With 10 bytes, "-3" starts at 10 - 3 = 7 and ends at 9, and "5-100" has its end cut to 9.
  // Several ranges or another unit give the whole file with an empty content range.
  for (const Case& c :
       {Case{"bytes=2-4", 206, "234", "bytes 2-4/10"}, Case{"bytes=7-", 206, "789", "bytes 7-9/10"},
        Case{"bytes=-3", 206, "789", "bytes 7-9/10"},
        Case{"bytes=5-100", 206, "56789", "bytes 5-9/10"}, Case{"bytes=10-", 416, "", "bytes */10"},
        Case{"bytes=1-2,4-5", 200, "0123456789", ""}, Case{"items=1-2", 200, "0123456789", ""}}) {
    auto a = serve_local_file(file, c.range, config);
    EXPECT_EQ(a.status, c.status) << c.range;
    EXPECT_EQ(a.body, c.body) << c.range;
    EXPECT_EQ(a.content_range, c.content_range) << c.range;
  }
  // An existing file outside the folder gives 403, a missing one inside it 404. Without a
  // configuration folder even the good recording is refused.
  EXPECT_EQ(serve_local_file(enc(config / "config.json"), "", config).status, 403);
  EXPECT_EQ(serve_local_file(enc(config / "recordings" / "gone.ogg"), "", config).status, 404);
  EXPECT_EQ(serve_local_file(file, "", std::nullopt).status, 403);
}

// Ranges are read strictly as HTTP defines one byte range: a malformed
// header is ignored (the whole file, 200), one that cannot be satisfied is
// answered 416 with the size.
TEST_F(LocalFiles, RangeHeadersAreReadStrictly) {
  const std::string file = enc(config / "recordings" / "rec-1" / "call.ogg");
  struct Case {
    const char* range;
    int status;
    const char* body;
    const char* content_range;
  };
  const Case whole{"", 200, "0123456789", ""};
  const auto ignored = [&](const char* r) { return Case{r, whole.status, whole.body, ""}; };
  const auto unsatisfiable = [](const char* r) { return Case{r, 416, "", "bytes */10"}; };
  // 18446744073709551615 is 2^64-1, the largest value that fits, so as an end it is cut to 9. One
  // more must count as malformed: wrapped to 0, "0-18446744073709551616" would become "0-0" and
  // answer one byte with 206. Likewise "4-2" is malformed and ignored, while "10-20" is well
  // formed but starts past the end, hence 416.
  for (const Case& c : {
           Case{"bytes=0-0", 206, "0", "bytes 0-0/10"},
           Case{"bytes=0-9", 206, "0123456789", "bytes 0-9/10"},
           Case{"bytes=9-", 206, "9", "bytes 9-9/10"},
           Case{"bytes=-10", 206, "0123456789", "bytes 0-9/10"},
           Case{"bytes=-11", 206, "0123456789", "bytes 0-9/10"},
           Case{"BYTES=1-1", 206, "1", "bytes 1-1/10"},
           Case{"bytes=3-18446744073709551615", 206, "3456789", "bytes 3-9/10"},
           ignored("bytes= 0-4"),
           ignored("bytes=0 -4"),
           ignored("bytes=0-4 "),
           ignored("bytes=+1-2"),
           ignored("bytes=1--2"),
           ignored("bytes=-"),
           ignored("bytes="),
           ignored("bytes=4-2"),
           ignored("bytes=18446744073709551616-1"),
           ignored("bytes=0-18446744073709551616"),
           ignored("bytes=-18446744073709551616"),
           ignored("bytes=1-2,4-5"),
           ignored("bytes 1-2"),
           unsatisfiable("bytes=-0"),
           unsatisfiable("bytes=10-"),
           unsatisfiable("bytes=10-20"),
           unsatisfiable("bytes=18446744073709551615-"),
       }) {
    auto a = serve_local_file(file, c.range, config);
    EXPECT_EQ(a.status, c.status) << c.range;
    EXPECT_EQ(a.body, c.body) << c.range;
    EXPECT_EQ(a.content_range, c.content_range) << c.range;
  }
  // An empty file has no byte to give.
  write_text(config / "recordings" / "empty.ogg", "");
  const std::string empty = enc(config / "recordings" / "empty.ogg");
  // Without a range an empty file is still a success; only asking for bytes of it fails.
  EXPECT_EQ(serve_local_file(empty, "", config).status, 200);
  EXPECT_EQ(serve_local_file(empty, "bytes=0-", config).status, 416);
  EXPECT_EQ(serve_local_file(empty, "bytes=-5", config).content_range, "bytes */0");
}

// Peak resident memory of this process in KiB, from the kernel's "VmHWM:" line. The label is 6
// characters long; stoul skips the blanks after it and stops at the unit. The result is 0 when
// there is no such line.
std::size_t peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

// A 300 MB recording, whole or with an open range, is served in pieces:
// the process's peak memory grows by far less than the file.
TEST_F(LocalFiles, ABigFileIsServedInPiecesInLittleMemory) {
  const auto big = config / "recordings" / "long.ogg";
  {
    // The inner scope closes the stream and frees the 1 MiB buffer before memory is measured and
    // the file is opened for serving.
    std::ofstream out(big, std::ios::binary);
    std::string piece(1 << 20, '\0');
    // Each byte follows from its offset: at 1000 it is 31000 mod 256 = 24. As 31 is odd,
    // neighbouring bytes differ and the pattern repeats only every 256 bytes, so a small shift
    // shows.
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 31);
    for (int i = 0; i < 300; ++i)
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  }
  // Reset the peak to the present use, so only this serving counts.
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::size_t before = peak_rss_kib();
  const std::uint64_t size = 300ull << 20;
  struct Case {
    const char* range;
    std::uint64_t first, length;
  };
  // The open range stops after 4 MiB (4194304 bytes), but the suffix is not capped: its 200000000
  // bytes start at 314572800 - 200000000 = 114572800.
  for (const Case& c : {Case{"", 0, size}, Case{"bytes=1000-", 1000, 4u << 20},
                        Case{"bytes=-200000000", size - 200000000, 200000000}}) {
    auto a = open_local_file(enc(big), c.range, config);
    ASSERT_TRUE(a.pieces) << c.range;
    EXPECT_EQ(a.length, c.length) << c.range;
    std::vector<char> buf(256 * 1024);
    std::uint64_t at = 0;
    // A read may return less than the buffer holds, so the position advances by the count
    // returned, and only 0 ends the answer.
    while (true) {
      auto n = a.pieces->read(buf.data(), buf.size());
      ASSERT_TRUE(n) << n.error();
      if (*n == 0) break;
      // The file repeats one 1 MiB piece, so the offset in the file is reduced to an offset in
      // that piece. Checking the first byte of each read shows whether it began where the last one
      // ended.
      const std::uint64_t offset = (c.first + at) % (1u << 20);
      ASSERT_EQ(buf[0], static_cast<char>(offset * 31)) << c.range << " at " << at;
      at += *n;
    }
    EXPECT_EQ(at, c.length) << c.range;
  }
  // The limit is 16 MiB, so holding even the 200000000-byte suffix in memory would fail.
  EXPECT_LT(peak_rss_kib() - before, 16u * 1024) << "KiB of peak growth";
  fs::remove(big);
}

TEST(PercentCoding, RoundTrip) {
  // The "%" has to be escaped itself, or decoding would take "%/x" for a broken escape. The "?"
  // matters too, since the server cuts a request target there.
  const std::string path = "/home/a b/ü%/x?.ogg";
  auto back = percent_decode(percent_encode(path));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, path);
  EXPECT_EQ(percent_encode("/a b"), "%2Fa%20b");
}

}  // namespace
}  // namespace tv::port
