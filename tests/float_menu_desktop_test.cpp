// The floating button's menu on the real window host under Xvfb: three
// menus opened in a row leave one for GTK to hold, the relabelling reaches
// the open menu's update item and forgets the closed ones, and one click on
// "Open Dashboard" runs the action once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "support/temp_dir.h"
#include "support/x_session.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::XSession;

class MenuProbe {
 public:
  explicit MenuProbe(const XSession& x, const std::filesystem::path& home) {
    std::vector<std::string> env = x.env();
    const auto webkit = testing::webkit_child_env(home);
    env.insert(env.end(), webkit.begin(), webkit.end());
    env.push_back("HOME=" + home.string());
    child_.emplace(
        std::vector<std::string>{std::string(TALVORUNA_BINARY_DIR) + "/tests/menu_probe"}, env,
        true);
  }
  ~MenuProbe() {
    child_->write_line("quit");
    child_->wait_exit();
  }
  // The next line that starts with `prefix` (the lines before it are kept).
  std::optional<std::string> next(const std::string& prefix,
                                  std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = child_->read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (!line) return std::nullopt;
      seen_.push_back(*line);
      if (line->rfind(prefix, 0) == 0) return line->substr(prefix.size());
    }
    return std::nullopt;
  }
  std::string seen() const { return ::testing::PrintToString(seen_); }

 private:
  std::optional<ChildProcess> child_;
  std::vector<std::string> seen_;
};

TEST(FloatMenuDesktop, ThreeMenusThenOneClickRunTheActionOnce) {
  XSession x(XSession::Options{.window_manager = true});
  ASSERT_FALSE(x.display().empty());
  testing::TempDir home;
  MenuProbe probe(x, home.path());

  EXPECT_EQ(probe.next("ATTACHED "), "1") << probe.seen();
  EXPECT_EQ(probe.next("LABEL "), "Restart to Update to 9.9.9") << probe.seen();
  EXPECT_EQ(probe.next("REMEMBERED "), "1") << probe.seen();
  auto item = probe.next("ITEM ");
  ASSERT_TRUE(item) << probe.seen();
  int ix = 0, iy = 0;
  std::istringstream(*item) >> ix >> iy;
  ASSERT_EQ(x.run({"xdotool", "mousemove", std::to_string(ix), std::to_string(iy)}), 0);
  std::this_thread::sleep_for(200ms);  // the item takes the hover first
  ASSERT_EQ(x.run({"xdotool", "click", "1"}), 0);
  EXPECT_EQ(probe.next("DASHBOARD "), "1") << probe.seen();
  EXPECT_FALSE(probe.next("DASHBOARD ", 1s)) << "one click, one action: " << probe.seen();
}

}  // namespace
}  // namespace tv
