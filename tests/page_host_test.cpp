// The desktop window host under a private X server: the three declared
// windows exist with their titles and sizes (float shown, the others
// hidden), and the page bridge works from inside real WebKitGTK pages.
#include <gtest/gtest.h>

#include <regex>

#include "support/temp_dir.h"
#include "support/x_session.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;
using testing::XSession;

std::string run_capture(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  ChildProcess p(argv, env, true);
  std::string out;
  while (auto line = p.read_line(10s)) out += *line + "\n";
  p.wait_exit();
  return out;
}

struct WindowFacts {
  int width = -1;
  int height = -1;
  std::string map_state;
};

WindowFacts window_facts(const std::vector<std::string>& env, const std::string& title) {
  const std::string ids = run_capture({"xdotool", "search", "--name", "^" + title + "$"}, env);
  WindowFacts f;
  std::smatch m;
  const std::regex first_id("([0-9]+)");
  if (!std::regex_search(ids, m, first_id)) return f;
  const std::string info = run_capture({"xwininfo", "-id", m[1].str()}, env);
  if (std::regex_search(info, m, std::regex("Width: ([0-9]+)"))) f.width = std::stoi(m[1].str());
  if (std::regex_search(info, m, std::regex("Height: ([0-9]+)"))) f.height = std::stoi(m[1].str());
  if (std::regex_search(info, m, std::regex("Map State: (\\w+)"))) f.map_state = m[1].str();
  return f;
}

TEST(PageHost, DeclaredWindowsAndBridgeInRealPages) {
  XSession x(XSession::Options{.window_manager = false});
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  TempDir home;
  std::vector<std::string> env = x.env();
  for (const std::string& v :
       {"HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_DATA_HOME=" + (home / "data").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
        "XDG_RUNTIME_DIR=" + home.path().string(), std::string("WEBKIT_DISABLE_COMPOSITING_MODE=1"),
        std::string("WEBKIT_DISABLE_DMABUF_RENDERER=1"), std::string("NO_AT_BRIDGE=1")}) {
    env.push_back(v);
  }
  ChildProcess probe({std::string(TALVORUNA_BINARY_DIR) + "/tests/page_host_probe",
                      (home / "config" / "com.talvoruna.desktop").string()},
                     env, true);

  std::vector<std::string> failures;
  int passed = 0;
  bool done = false;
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
  EXPECT_GE(passed, 20);

  struct Expected {
    std::string title;
    int width, height;
    std::string map_state;
  };
  for (const Expected& e : {Expected{"Talvoruna Float", 64, 96, "IsViewable"},
                            Expected{"Talvoruna Island", 200, 44, "IsUnMapped"},
                            Expected{"Talvoruna Preview", 460, 66, "IsUnMapped"}}) {
    const WindowFacts f = window_facts(env, e.title);
    EXPECT_EQ(f.width, e.width) << e.title;
    EXPECT_EQ(f.height, e.height) << e.title;
    EXPECT_EQ(f.map_state, e.map_state) << e.title;
  }

  probe.write_line("quit");
  EXPECT_EQ(probe.wait_exit(), 0);
}

}  // namespace
}  // namespace tv
