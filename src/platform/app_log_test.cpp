/*
 * These tests check the log file by writing messages and reading the bytes back from disk. The
 * fixture's tests go through append_log_line or app_log_cmd and expect the result in one file
 * below a temporary local folder, while the planted-file test drives a LogFile directly. The
 * expected prefix is 24 characters of UTC time followed by the version, so many checks cut or
 * match a line at " v2.12.2 " and compare only what comes after it. Time formatting, the cutting
 * of long outside text and the choice of folder are checked without touching a file.
 */
#include "platform/app_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <thread>

#include "runtime/text.h"
#include "support/hostile_files.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"

namespace tv {
namespace {

using std::chrono::milliseconds;

// `dir` must be declared before `folders`: members are built in order and `folders` takes its
// paths from `dir`. Destruction runs in reverse, so the temporary directory outlives the folders
// placed in it.
class AppLogTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  ::tv::testing::TestFolders folders{dir / "roaming", dir / "local"};
  // The path is spelled out instead of being taken from log_dir and kLogFileName, so a change to
  // the folder layout or the file name fails here.
  std::filesystem::path log_file() const { return dir / "local/Talvoruna/Logs/talvoruna.log"; }
};

TEST(LogTime, FormatsUtcWithTruncatedMilliseconds) {
  // -5000 is clamped to the epoch. 951782400999 is day 11016, the last day of a 400-year era:
  // shifted by 719468 it leaves day-of-era 146096, year-of-era 399 and day-of-year 365, which must
  // come out as 29 February and not as 1 March. The year 2100 is a century without a leap day.
  struct Case {
    std::int64_t ms;
    const char* want;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-5000, "1970-01-01T00:00:00.000Z"},
      {951782400999, "2000-02-29T00:00:00.999Z"},
      {1798761599123, "2026-12-31T23:59:59.123Z"},
      {4102444800000, "2100-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_log_time(SystemTime{milliseconds(c.ms)}), c.want) << c.ms;
  // 999.9 ms into a second is still .999
  EXPECT_EQ(format_log_time(SystemTime{std::chrono::microseconds(1'999'900)}),
            "1970-01-01T00:00:01.999Z");
}

TEST_F(AppLogTest, LinesHaveTheFixedFormat) {
  append_log_line("[app] hello");
  append_log_line("");
  append_log_line("two\nlines");
  auto text = testing::read_text(log_file());
  // Only the prefix is matched, which is why regex_search is used below. The version is fixed
  // here, so a change of build::kAppVersion needs this and the other "v2.12.2" texts changed too.
  std::regex line(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z v2\.12\.2 )");
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    lines.push_back(text.substr(pos, nl - pos));
    // Stepping past the line feed relies on the file ending with one, which LogFile::write appends
    // to every message.
    pos = nl + 1;
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_search(lines[0], line));
  EXPECT_TRUE(lines[0].ends_with(" v2.12.2 [app] hello"));
  EXPECT_TRUE(lines[1].ends_with(" v2.12.2 ")) << "an empty message still gives a line";
  EXPECT_TRUE(lines[2].ends_with(" v2.12.2 two\\nlines")) << "a line feed cannot start a line";
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

// Text from outside cannot forge a line: control characters are escaped,
// bytes that are not UTF-8 become U+FFFD, ordinary text (accents, emoji,
// back-slashes, quotes) is written as it is.
TEST_F(AppLogTest, OutsideTextCannotForgeALine) {
  // Each pair is a message and the body it must give. An invalid byte is replaced alone and
  // decoding resumes at the next one: C3 28 gives one U+FFFD and then "(", the surrogate ED A0 80
  // gives three, and the cut-off E2 82 gives two. The NUL is added as a std::string because a
  // plain literal would end there.
  const std::pair<std::string, std::string> cases[] = {
      {"plain [x] \"q\" a\\b", "plain [x] \"q\" a\\b"},
      {"caf\xC3\xA9 \xF0\x9F\x8E\x99", "caf\xC3\xA9 \xF0\x9F\x8E\x99"},
      {"a\n2026-01-01T00:00:00.000Z v2.12.2 [auth] forged",
       "a\\n2026-01-01T00:00:00.000Z v2.12.2 [auth] forged"},
      {"cr\rtab\tnul" + std::string(1, '\0') + "esc\x1B[31mdel\x7F",
       "cr\\rtab\\tnul\\x00esc\\x1B[31mdel\\x7F"},
      {"bad \xFF\xC3\x28 \xED\xA0\x80 cut \xE2\x82",
       "bad \xEF\xBF\xBD\xEF\xBF\xBD( \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD cut "
       "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"nel\xC2\x85 ls\xE2\x80\xA8", "nel\\u0085 ls\\u2028"},
  };
  for (const auto& [message, written] : cases) append_log_line(message);
  auto text = testing::read_text(log_file());
  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    auto nl = text.find('\n', pos);
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  // As many lines as messages means that no embedded line feed reached the file raw. It is an
  // assertion because the loop below indexes `cases` by line.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto at = lines[i].find(" v2.12.2 ");
    ASSERT_NE(at, std::string::npos);
    // 9 is the length of " v2.12.2 ". The search finds the first occurrence, so the copy inside
    // the forged message stays part of the compared body.
    EXPECT_EQ(lines[i].substr(at + 9), cases[i].second) << i;
  }
}

TEST_F(AppLogTest, RotatesOnlyPastTheExactLimit) {
  append_log_line("x");
  auto one_line = std::filesystem::file_size(log_file());
  // A line with message m takes one_line - 1 + |m| bytes; fill so that one
  // more "x" line lands exactly on the limit.
  std::size_t fill = kLogRotateBytes - 3 * one_line + 1;
  // With version 2.12.2 an "x" line takes 35 bytes: 24 of time, 9 of version and spaces, the
  // letter and the line feed. The fill is then 5242880 - 105 + 1 = 5242776, its line takes 5242810
  // bytes, and the file stands at 5242845, one "x" line short of the limit.
  append_log_line(std::string(fill, 'y'));
  ASSERT_EQ(std::filesystem::file_size(log_file()), kLogRotateBytes - one_line);
  append_log_line("x");
  EXPECT_EQ(std::filesystem::file_size(log_file()), kLogRotateBytes)
      << "exactly at the limit stays";
  EXPECT_FALSE(std::filesystem::exists(log_file().parent_path() / "talvoruna.log.1"));

  // The size is compared after the write and with "greater than", so this line still goes into the
  // full file, which is renamed afterwards.
  append_log_line("crossing");
  auto previous = log_file().parent_path() / "talvoruna.log.1";
  ASSERT_TRUE(std::filesystem::exists(previous));
  EXPECT_TRUE(testing::read_text(previous).ends_with(" crossing\n"))
      << "the line that crosses the limit ends the previous file";
  // Rotation opens the new file at once, so it already exists, empty, before the next line
  // arrives.
  EXPECT_EQ(std::filesystem::file_size(log_file()), 0u);
  append_log_line("fresh");
  EXPECT_TRUE(testing::read_text(log_file()).ends_with(" fresh\n"));
}

TEST_F(AppLogTest, ConcurrentWritersNeverInterleave) {
  std::vector<std::jthread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        append_log_line("[t" + std::to_string(t) + "] " + std::string(100, 'a' + t));
    });
  // Destroying a jthread joins it, so every line is on disk before the file is read.
  ts.clear();
  auto text = testing::read_text(log_file());
  std::size_t count = 0, pos = 0;
  // The back-reference asks for one letter 100 times in a row, so a line with another thread's
  // bytes mixed in cannot match.
  std::regex ok(R"(^.{24} v2\.12\.2 \[t(\d)\] ([a-h])\2{99}$)");
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    EXPECT_TRUE(std::regex_match(text.substr(pos, nl - pos), ok));
    ++count;
    pos = nl + 1;
  }
  // 8 threads with 200 lines each: a lost or split line would change the count.
  EXPECT_EQ(count, 1600u);
}

TEST_F(AppLogTest, PageMessagesAreCutToThreeHundredCharacters) {
  std::string msg;
  for (int i = 0; i < 1000; ++i) msg += "é";  // two bytes each
  app_log_cmd(msg);
  auto text = testing::read_text(log_file());
  auto body = text.substr(text.find(" v2.12.2 ") + 9);
  // The limit counts code points and not bytes: 300 two-byte letters are 600 bytes.
  EXPECT_EQ(body, std::string(msg.substr(0, 600)) + "\n");
  EXPECT_EQ(text::code_point_prefix("ab", 300), "ab");
  // The emoji takes four bytes but counts as one character, so two characters reach to its end.
  EXPECT_EQ(text::code_point_prefix("a😀b", 2), "a😀");
}

// The page's message is written as the page wrote it; every other message
// keeps its escapes, so a line feed from outside never starts a line.
TEST_F(AppLogTest, PageMessagesAreWrittenAsWrittenAndOthersEscaped) {
  app_log_cmd("[page] one\ntwo");
  append_log_line("[net] reply: one\ntwo");
  const auto text = testing::read_text(log_file());
  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto nl = text.find('\n', pos);
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  // Two messages give three physical lines, because only the page's line feed is written raw.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with(" v2.12.2 [page] one")) << lines[0];
  // The continuation carries no time or version of its own, since the prefix is written once per
  // message.
  EXPECT_EQ(lines[1], "two");
  EXPECT_TRUE(lines[2].ends_with(" v2.12.2 [net] reply: one\\ntwo")) << lines[2];
}

// A text from outside is cut with a mark before it goes into a log line:
// at 1000 bytes, whole code points only.
TEST(OutsideLogText, LongTextsAreCutWithAMark) {
  struct Case {
    std::string text;
    std::string expected;
  };
  std::string accents;
  for (int i = 0; i < 600; ++i) accents += "é";
  // Exactly 1000 bytes pass unmarked; the mark gives the size before the cut. With the leading
  // "a", 499 accents end at byte 999 and the next would end at 1001, so the cut falls back to 999
  // bytes. Without the "a", 500 accents fill the 1000 bytes exactly.
  const Case cases[] = {
      {"", ""},
      {std::string(1000, 'a'), std::string(1000, 'a')},
      {std::string(1001, 'a'), std::string(1000, 'a') + " [... cut: 1001 bytes in all]"},
      {"a" + accents, "a" + accents.substr(0, 998) + " [... cut: 1201 bytes in all]"},
      {accents, accents.substr(0, 1000) + " [... cut: 1200 bytes in all]"},
      {std::string(10'000'000, 'e'), std::string(1000, 'e') + " [... cut: 10000000 bytes in all]"},
  };
  for (const auto& c : cases) EXPECT_EQ(outside_text(c.text), c.expected) << c.text.size();
}

// A link or a FIFO planted as the log file is never written through nor
// waited on: it is removed (a link's target keeps its bytes) and the log
// goes on in a fresh file. Each write runs in a child, so a hang fails.
TEST(AppLogFile, APlantedLogFileIsNeverWrittenThroughNorWaitedOn) {
  testing::TempDir dir;
  const auto victim = dir / "victim.txt";
  struct Case {
    const char* name;
    void (*plant)(const std::filesystem::path& at, const std::filesystem::path& victim);
  };
  // Both links make the first open fail with ELOOP because of O_NOFOLLOW, and a FIFO without a
  // reader fails with ENXIO because of O_NONBLOCK. Each is then unlinked and the second attempt
  // creates a regular file.
  const Case cases[] = {
      {"link", [](const auto& at, const auto& v) { std::filesystem::create_symlink(v, at); }},
      {"dangling link",
       [](const auto& at, const auto& v) {
         std::filesystem::create_symlink(v.string() + "-no", at);
       }},
      {"fifo", [](const auto& at, const auto&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto logs = dir / c.name;
    std::filesystem::create_directories(logs);
    testing::write_text(victim, "precious");
    c.plant(logs / "talvoruna.log", victim);
    EXPECT_TRUE(testing::finishes_in_child(
        [&] {
          LogFile file(logs);
          file.write(SystemTime{}, "[app] a line");
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(testing::read_text(victim), "precious");
    // Had the dangling link been followed, O_CREAT would have made its target.
    EXPECT_FALSE(std::filesystem::exists(victim.string() + "-no"));
    // symlink_status looks at the entry itself; a plain status call would follow a link that had
    // survived and report its target.
    EXPECT_TRUE(
        std::filesystem::is_regular_file(std::filesystem::symlink_status(logs / "talvoruna.log")));
    EXPECT_TRUE(testing::read_text(logs / "talvoruna.log").ends_with(" [app] a line\n"));
  }
}

TEST(AppLogFolder, FallsBackToTheWorkingFolderWithoutLocalAppData) {
  // log_dir only joins paths, so nothing is created in the working folder or under "/l".
  EXPECT_EQ(log_dir(AppFolders{}), std::filesystem::path(".") / "Talvoruna" / "Logs");
  EXPECT_EQ(log_dir(AppFolders{std::nullopt, std::filesystem::path("/l")}),
            std::filesystem::path("/l/Talvoruna/Logs"));
}

}  // namespace
}  // namespace tv
