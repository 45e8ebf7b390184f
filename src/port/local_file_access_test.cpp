#include "port/local_file_access.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tv::port {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

class LocalFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    config = tmp.path() / "com.talvoruna.desktop";
    write_text(config / "recordings" / "rec-1" / "call.ogg", "0123456789");
    write_text(config / "config.json", "{\"secret\":1}");
    write_text(tmp / "elsewhere.txt", "outside");
    write_text(config / "recordings-old" / "x.ogg", "sibling");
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
  for (const fs::path& p : {config / "config.json", config / "recordings" / ".." / "config.json",
                            config / "recordings" / "link.ogg", config / "recordings-old" / "x.ogg",
                            config / "recordings", config / "recordings" / "folder",
                            fs::path("recordings/rec-1/call.ogg")}) {
    EXPECT_FALSE(resolve_recording_file(enc(p), config)) << p;
  }
  // Not percent-encoded at all still resolves the same way.
  EXPECT_FALSE(resolve_recording_file((config / "recordings/../config.json").string(), config));
  EXPECT_FALSE(resolve_recording_file("%2Fetc%2", config));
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
  EXPECT_EQ(serve_local_file(enc(config / "config.json"), "", config).status, 403);
  EXPECT_EQ(serve_local_file(enc(config / "recordings" / "gone.ogg"), "", config).status, 404);
  EXPECT_EQ(serve_local_file(file, "", std::nullopt).status, 403);
}

TEST(PercentCoding, RoundTrip) {
  const std::string path = "/home/a b/ü%/x?.ogg";
  auto back = percent_decode(percent_encode(path));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, path);
  EXPECT_EQ(percent_encode("/a b"), "%2Fa%20b");
}

}  // namespace
}  // namespace tv::port
