#include "update/log_upload_cursor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tv::update {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

TEST(LogUploadCursor, FilesAreReadStrictlyOrNotAtAll) {
  struct Case {
    std::optional<std::string> file;
    Cursor cursor;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {}},
      {R"x({"offset":42,"launch":"2026-03-01T10:00:00.000Z"})x", {42, "2026-03-01T10:00:00.000Z"}},
      {" \n{ \"launch\": \"\", \"offset\": 7, \"extra\": true }\n", {7, ""}},
      {R"x([9,"x"])x", {9, "x"}},
      {R"x({"offset":18446744073709551615,"launch":""})x", {18446744073709551615ull, ""}},
      {R"x({"offset":18446744073709551616,"launch":""})x", {}},
      {R"x({"offset":42})x", {}},
      {R"x({"offset":-1,"launch":"x"})x", {}},
      {R"x({"offset":1.5,"launch":"x"})x", {}},
      {R"x({"offset":1,"launch":null})x", {}},
      {R"x({"offset":1,"offset":2,"launch":"x"})x", {}},
      {R"x([1])x", {}},
      {"not json", {}},
      {std::string("{\"offset\":1,\"launch\":\"\xff\"}"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.value_or("(none)"));
    TempDir dir;
    if (c.file) write_text(dir / "log_upload_cursor.json", *c.file);
    EXPECT_EQ(load_log_upload_cursor(dir.path()), c.cursor);
  }
}

TEST(LogUploadCursor, SavedCompactOffsetFirstAndReadBackTheSame) {
  TempDir dir;
  for (const Cursor& c : {Cursor{123, "2026-03-01T10:00:00.000Z"}, Cursor{0, ""}}) {
    save_log_upload_cursor(dir.path(), c);
    EXPECT_EQ(read_text(dir / "log_upload_cursor.json"),
              R"x({"offset":)x" + std::to_string(c.offset) + R"x(,"launch":")x" + c.launch + "\"}");
    EXPECT_EQ(load_log_upload_cursor(dir.path()), c);
  }
  // Without the folder nothing is stored, and no folder is made.
  save_log_upload_cursor(dir / "missing", Cursor{1, ""});
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(DeviceId, AStoredIdIsKeptAndAShortOrMissingOneReplaced) {
  TempDir dir;
  write_text(dir / "device_id", "  \tabcdefgh-1\n ");
  EXPECT_EQ(load_or_create_device_id(dir.path()), "abcdefgh-1");
  EXPECT_EQ(read_text(dir / "device_id"), "  \tabcdefgh-1\n ");

  write_text(dir / "device_id", " short \n");
  const std::string fresh = load_or_create_device_id(dir.path());
  EXPECT_THAT(fresh, ::testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_EQ(read_text(dir / "device_id"), fresh);
  EXPECT_EQ(load_or_create_device_id(dir.path()), fresh);

  const fs::path missing = dir / "new" / "com.talvoruna.desktop";
  const std::string made = load_or_create_device_id(missing);
  EXPECT_THAT(made, ::testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_EQ(read_text(missing / "device_id"), made);
  EXPECT_NE(made, fresh);
}

}  // namespace
}  // namespace tv::update
