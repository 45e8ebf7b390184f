// The desktop window host under a private X server: the three declared
// windows exist with their titles and sizes (float shown, the others
// hidden), and the page bridge works from inside real WebKitGTK pages.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/x_session.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;
using testing::XSession;

// The probe process runs the page checks itself and reports each on a line of its output; this
// test tallies those lines, then inspects the windows from outside through the X server. The probe
// must stay alive until then, since its windows go when it exits, so "quit" is sent last.
TEST(PageHost, DeclaredWindowsAndBridgeInRealPages) {
  XSession x(XSession::Options{.window_manager = false});
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  TempDir home;
  std::vector<std::string> env = x.env();
  const std::vector<std::string> webkit = testing::webkit_child_env(home.path());
  env.insert(env.end(), webkit.begin(), webkit.end());
  env.push_back("HOME=" + home.path().string());
  env.push_back("XDG_RUNTIME_DIR=" + home.path().string());
  ChildProcess probe({std::string(TALVORUNA_BINARY_DIR) + "/tests/page_host_probe",
                      (home / "config" / "com.talvoruna.desktop").string()},
                     env, true);

  std::vector<std::string> failures;
  int passed = 0;
  bool done = false;
  // The 120s limit applies to each line, not the whole run. Running out of lines before "CHECKS
  // DONE" leaves `done` false; lines with neither prefix are skipped.
  while (auto line = probe.read_line(120s)) {
    if (*line == "CHECKS DONE") {
      done = true;
      break;
    }
    if (line->rfind("PASS ", 0) == 0) ++passed;
    if (line->rfind("FAIL ", 0) == 0) failures.push_back(*line);
  }
  ASSERT_TRUE(done) << "the probe did not finish";
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  // Guards against checks that silently never ran: 12 passes and no failure would satisfy the line
  // above but not this one. As a lower bound, it lets the probe gain checks.
  EXPECT_GE(passed, 20);

  struct Expected {
    std::string title;
    int width, height;
    std::string map_state;
  };
  // An unmapped window still has a size, so the hidden two are measured as well.
  for (const Expected& e : {Expected{"Talvoruna Float", 64, 96, "IsViewable"},
                            Expected{"Talvoruna Island", 200, 44, "IsUnMapped"},
                            Expected{"Talvoruna Preview", 460, 66, "IsUnMapped"}}) {
    const testing::WindowFacts f = x.window_facts(e.title);
    EXPECT_EQ(f.width, e.width) << e.title;
    EXPECT_EQ(f.height, e.height) << e.title;
    EXPECT_EQ(f.map_state, e.map_state) << e.title;
  }

  probe.write_line("quit");
  EXPECT_EQ(probe.wait_exit(), 0);
}

}  // namespace
}  // namespace tv
