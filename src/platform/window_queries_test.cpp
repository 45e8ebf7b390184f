/*
 * Exercises the window queries against a fake window system and a fake launcher, with log lines
 * written to a temporary folder and read back from there. Tests describe the desktop by filling
 * `ws->windows`, choose the window in front through `ws->foreground`, and then compare answers,
 * log text or recorded launches. The text helpers need no desktop and are tested without the
 * fixture.
 */
#include "platform/window_queries.h"

#include <gtest/gtest.h>

#include "platform/app_log.h"
#include "port/testing/fake_desktop.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"

namespace tv {
namespace {

using port::testing::FakeWindow;
using port::testing::FakeWindowSystem;

// Stands for another program. `ForegroundProcessAndTitle` also relies on no running process having
// this number.
constexpr pid_t kOtherPid = 999999;

class WindowQueriesTest : public ::testing::Test {
 protected:
  // The fixture keeps its own shared handles, so a test can alter the fakes after they are handed
  // to `ports`.
  void SetUp() override {
    ports.set_window_system(ws);
    ports.set_process_launcher(launcher);
  }
  // Reads the whole log so far, so lines from earlier calls in the same test are still in it.
  std::string log() { return testing::read_text(dir / "local/Talvoruna/Logs/talvoruna.log"); }

  // Must stay above `folders`, whose initialiser uses it: members are built in the order they are
  // declared.
  testing::TempDir dir;
  ::tv::testing::TestFolders folders{dir / "roaming", dir / "local"};
  port::Ports ports;
  std::shared_ptr<FakeWindowSystem> ws = std::make_shared<FakeWindowSystem>();
  std::shared_ptr<port::testing::FakeProcessLauncher> launcher =
      std::make_shared<port::testing::FakeProcessLauncher>();
};

TEST(WindowTexts, CutLikeFixedUtf16Buffers) {
  // Units include the terminator, so 3 units hold "h" and "é", which is two bytes but one unit.
  // The literal with the byte FF is split in two because "b" is a hex digit and would otherwise be
  // read as part of the escape.
  struct Case {
    std::string in;
    std::size_t units;
    std::string want;
  } cases[] = {
      {"abc", 4, "abc"},
      {"abcd", 4, "abc"},
      {"h\xC3\xA9llo", 3, "h\xC3\xA9"},
      // U+1F600 needs two units; with one left the high half alone is invalid.
      {"ab\xF0\x9F\x98\x80", 4, "ab\xEF\xBF\xBD"},
      {"ab\xF0\x9F\x98\x80", 5, "ab\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       10,
       "a\xEF\xBF\xBD"
       "b"},
      {"", 1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_to_utf16_units(c.in, c.units), c.want) << c.in;
  // One unit for "a" and two for the character beyond U+FFFF.
  EXPECT_EQ(utf16_length("a\xF0\x9F\x98\x80"), 3u);
}

TEST(WindowTexts, FileStem) {
  // Only the last extension goes, so "archive.tar.exe" keeps ".tar". A leading dot starts no
  // extension.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"/usr/lib/chromium/chromium", "chromium"},
      {"/opt/x/archive.tar.exe", "archive.tar"},
      {"/home/u/.hidden", ".hidden"},
      {"/a/..", ".."},
      {"chrome.exe", "chrome"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(file_stem(c.in), c.want) << c.in;
}

TEST_F(WindowQueriesTest, OwnWindowLookupTakesTheFirstMatchOnly) {
  // The list runs from the top of the stack down. A row without a process number belongs to this
  // process, as the lookup of window 2 below confirms.
  ws->windows = {{1, "Talvoruna Island", "x", kOtherPid}, {2, "Talvoruna Island", "x"}};
  EXPECT_EQ(find_own_window_by_title(ports, "Talvoruna Island"), std::nullopt)
      << "another process's window above ours hides ours";
  // With the other program's window gone, ours is the first match.
  ws->windows.erase(ws->windows.begin());
  EXPECT_EQ(find_own_window_by_title(ports, "Talvoruna Island"), 2u);
  EXPECT_EQ(find_own_window_by_title(ports, "talvoruna island"), std::nullopt) << "case-sensitive";
  EXPECT_EQ(find_own_window_by_title(ports, "Talvoruna"), std::nullopt) << "whole string";
}

TEST_F(WindowQueriesTest, CaptureExclusionLogsOnlyForOwnWindows) {
  ws->windows = {{1, "Talvoruna Float", "x", kOtherPid}, {2, "Talvoruna Preview", "x"}};
  // Another program's window is not touched, and the log stays empty rather than reporting a
  // failure.
  set_capture_excluded(ports, "Talvoruna Float", true);
  EXPECT_EQ(log(), "");
  set_capture_excluded(ports, "Talvoruna Preview", false);
  EXPECT_NE(log().find("[capture] 'Talvoruna Preview' could not be hidden from capture"),
            std::string::npos);
}

TEST_F(WindowQueriesTest, BringToFrontLogsWhetherTheWindowTookTheKeyboard) {
  // The first call leaves window 7 in front, so the success line is expected.
  ws->windows = {{7, "Talvoruna Island", "x"}};
  int focused = 0;
  bring_native_window_to_front(ports, 7, [&] { ++focused; });
  EXPECT_EQ(focused, 1);
  EXPECT_EQ(ws->brought_to_front, std::vector<port::WindowId>{7});
  EXPECT_NE(log().find("[agent] text box has the keyboard"), std::string::npos);
  // Activation now fails and window 3 stays in front, so raising window 7 must end in the other
  // log line.
  ws->activation_works = false;
  ws->foreground = 3;
  // An empty callback is allowed and is simply skipped.
  bring_native_window_to_front(ports, 7, nullptr);
  EXPECT_NE(log().find("[agent] text box could not take the keyboard (another window stayed in "
                       "front)"),
            std::string::npos);
}

TEST_F(WindowQueriesTest, ForegroundMonitorUsesTheOtherApplicationsMonitor) {
  // The monitors stand side by side and meet at x = 1280. The second has its centre at (1280 +
  // 2560) * 0.5 = 1920, while the cursor lies on the first, so the two possible answers cannot be
  // confused.
  ws->monitor_list = {{{0, 0, 1280, 1024}, true}, {{1280, 0, 2560, 801}, false}};
  ws->cursor = port::ScreenPoint{10, 20};
  // Windows 1 and 2 both lie on the second monitor; they differ in their owner, which alone sends
  // window 2 to the cursor.
  ws->windows = {
      {1, "Editor", "Code", kOtherPid, port::WindowRole::Normal, {{1300, 10, 2000, 500}}},
      {2, "Talvoruna Float", "x", ::getpid(), port::WindowRole::Normal, {{1300, 10, 1400, 100}}},
      {3, "", "Progman", kOtherPid, port::WindowRole::Normal, {{0, 0, 2560, 1024}}},
      {4, "", "Desk", kOtherPid, port::WindowRole::Desktop, {{0, 0, 2560, 1024}}},
      {5, "Gone", "X", kOtherPid, port::WindowRole::Normal, {{5000, 0, 5100, 10}}}};
  struct Case {
    std::optional<port::WindowId> front;
    double x, y;
  } cases[] = {
      {1, 1920.0, 400.5},  // (0 + 801) * 0.5: the sum is taken before the halving
      {2, 10, 20},         // ours: the cursor
      {3, 10, 20},         // the desktop by class
      {4, 10, 20},         // the desktop by role
      {5, 10, 20},         // on no monitor
      {std::nullopt, 10, 20},
  };
  for (const auto& c : cases) {
    ws->foreground = c.front;
    auto p = foreground_window_monitor(ports);
    ASSERT_TRUE(p.has_value());
    // The window number labels a failure, with 0 for the row that has nothing in front.
    EXPECT_EQ(p->x, c.x) << c.front.value_or(0);
    EXPECT_EQ(p->y, c.y) << c.front.value_or(0);
  }
  // With neither a window nor a cursor there is nothing left to fall back on.
  ws->foreground.reset();
  ws->cursor.reset();
  EXPECT_FALSE(foreground_window_monitor(ports).has_value());
}

TEST_F(WindowQueriesTest, ForegroundProcessAndTitle) {
  // Nothing is in front yet, which each query reports in its own way.
  EXPECT_EQ(foreground_process_name(ports), std::nullopt);
  EXPECT_TRUE(read_foreground_title(ports).empty());
  EXPECT_EQ(describe_foreground_window(ports), "nothing");

  // The test program itself is the process in front.
  ws->windows = {{1, "Notes - editor", "Gedit", ::getpid()},
                 {2, "", "Term", ::getpid()},
                 {3, "t", "Term", kOtherPid}};
  ws->foreground = 1;
  // This is the file name of the running test program, so renaming that program means changing
  // this line.
  EXPECT_EQ(foreground_process_name(ports), "platform_test");
  auto pairs = read_foreground_title(ports);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].second, "Notes - editor");
  EXPECT_EQ(describe_foreground_window(ports), "Gedit (ours)");

  ws->foreground = 2;
  EXPECT_TRUE(read_foreground_title(ports).empty()) << "an empty title gives no pair";
  ws->foreground = 3;
  EXPECT_EQ(foreground_process_name(ports), std::nullopt) << "no such process";
  // The description needs only the window's class and owner, so it works even where the process
  // name cannot be found.
  EXPECT_EQ(describe_foreground_window(ports), "Term");
}

TEST_F(WindowQueriesTest, TrayAndMenuForeground) {
  using namespace std::chrono_literals;
  // Too late, although nothing is in front, which would otherwise count as the tray.
  EXPECT_FALSE(is_tray_overflow_foreground(ports, 2500ms));
  EXPECT_TRUE(is_tray_overflow_foreground(ports, 1s)) << "nothing in front";
  // Window 1 is recognised by its class and window 2 by its role alone. Windows 4 and 5 differ
  // from the menu's title by a trailing space and by letter case.
  ws->windows = {{1, "", "Shell_TrayWnd", kOtherPid},
                 {2, "", "xfce4-panel", kOtherPid, port::WindowRole::Panel},
                 {3, "Talvoruna Menu", "x"},
                 {4, "Talvoruna Menu ", "x"},
                 {5, "talvoruna menu", "x"}};
  ws->foreground = 1;
  EXPECT_TRUE(is_tray_overflow_foreground(ports, 2s)) << "2 s exactly still counts";
  ws->foreground = 2;
  EXPECT_TRUE(is_tray_overflow_foreground(ports, 1s));
  ws->foreground = 3;
  // The menu is an ordinary window with neither a panel role nor a tray class.
  EXPECT_FALSE(is_tray_overflow_foreground(ports, 1s));
  EXPECT_TRUE(is_menu_foreground(ports));
  ws->foreground = 4;
  EXPECT_FALSE(is_menu_foreground(ports));
  ws->foreground = 5;
  EXPECT_FALSE(is_menu_foreground(ports));
}

TEST_F(WindowQueriesTest, FileManagerStartsWithoutAShell) {
  // The slashes stay, while the space, the percent sign and the shell characters are encoded. A
  // literal "%" becomes "%25", so it cannot be taken for the start of an escape.
  EXPECT_EQ(file_uri("/tmp/a b/%x;$(rm).txt"), "file:///tmp/a%20b/%25x%3B%24%28rm%29.txt");
  ASSERT_TRUE(open_folder(ports, "/tmp/rec dir"));
  ASSERT_EQ(launcher->started.size(), 1u);
  // The program and its argument are separate list entries, so no command line has to be split.
  EXPECT_EQ(launcher->started[0], (std::vector<std::string>{"xdg-open", "file:///tmp/rec%20dir"}));

  ASSERT_TRUE(reveal_in_explorer(ports, "/tmp/rec/a.ogg"));
  EXPECT_EQ(launcher->shown, std::vector<std::string>{"file:///tmp/rec/a.ogg"});
  // With no file manager answering, the folder is opened instead of the file being shown.
  launcher->file_manager = false;
  ASSERT_TRUE(reveal_in_explorer(ports, "/tmp/rec/a.ogg"));
  EXPECT_EQ(launcher->started.back(), (std::vector<std::string>{"xdg-open", "file:///tmp/rec"}));
  EXPECT_NO_THROW((void)reveal_in_explorer(ports, "")) << "an empty path is no exception";

  // The launcher's error text must reach the caller unchanged.
  launcher->start_errors["xdg-open"] = "No such file or directory";
  auto r = open_folder(ports, "/tmp");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
}

TEST_F(WindowQueriesTest, AnswerKeysStartTheHookFirst) {
  int started = 0;
  AnswerKeys keys;
  // The callback runs even when the switch is turned off.
  keys.set(false, [&] {
    ++started;
    // An empty log at this point proves that the callback comes before the log line.
    EXPECT_EQ(log(), "") << "the hook starts before the flag and the line";
  });
  EXPECT_EQ(started, 1);
  EXPECT_FALSE(keys.on());
  EXPECT_NE(log().find("[interview] answer keys (Win+Enter) off\n"), std::string::npos);
  keys.set(true, [&] { ++started; });
  EXPECT_TRUE(keys.on());
  EXPECT_NE(log().find("[interview] answer keys (Win+Enter) on\n"), std::string::npos);
}

}  // namespace
}  // namespace tv
