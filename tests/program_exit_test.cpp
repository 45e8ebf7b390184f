// The program itself on a private X server: it shows its three declared
// windows (float visible, island and preview hidden) with the configured
// titles and sizes, logs its launch line once, a second start hands over and
// exits 0, and ending the program through its exit path runs the exit hook.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "platform/system_facts.h"
#include "support/temp_dir.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            int pass_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, pass_fd, 3);
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, a[0], &actions, nullptr, a.data(), e.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

template <class F>
bool eventually(F&& f, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return f();
}

// A private X server on a display number it picks itself.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = spawn({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x800x24"},
                 {"PATH=/usr/bin:/bin"}, fds[1]);
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      wait_exit(pid_);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

std::string run_capture(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  tv::testing::ChildProcess p(argv, env, true);
  std::string out;
  while (auto line = p.read_line(std::chrono::seconds(10))) out += *line + "\n";
  p.wait_exit();
  return out;
}

struct WindowFacts {
  int count = 0;
  int width = -1;
  int height = -1;
  std::string map_state;
};

// The X windows whose name is exactly `title`, and the first one's facts.
WindowFacts window_facts(const std::string& display, const std::string& title) {
  const std::vector<std::string> env = {"DISPLAY=" + display};
  const std::string ids = run_capture({"xdotool", "search", "--name", "^" + title + "$"}, env);
  WindowFacts f;
  const std::regex id("([0-9]+)");
  for (auto it = std::sregex_iterator(ids.begin(), ids.end(), id); it != std::sregex_iterator();
       ++it) {
    ++f.count;
  }
  std::smatch m;
  if (!std::regex_search(ids, m, id)) return f;
  const std::string info = run_capture({"xwininfo", "-id", m[1].str()}, env);
  if (std::regex_search(info, m, std::regex("Width: ([0-9]+)"))) f.width = std::stoi(m[1].str());
  if (std::regex_search(info, m, std::regex("Height: ([0-9]+)"))) f.height = std::stoi(m[1].str());
  if (std::regex_search(info, m, std::regex("Map State: (\\w+)"))) f.map_state = m[1].str();
  return f;
}

TEST(ProgramExit, SecondStartHandsOverAndTheExitPathRunsTheHook) {
  Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  tv::testing::TempDir tmp;
  fs::create_directories(tmp / "run");
  chmod((tmp / "run").c_str(), 0700);
  const fs::path config = tmp / "config" / "com.talvoruna.desktop";
  tv::testing::write_text(config / "running", "2.12.2");
  tv::Settings stored = tv::default_settings();
  stored.hotkey = "F8";
  stored.recording_mode = tv::RecordingMode::PushToTalk;
  tv::testing::write_text(config / "config.json", tv::settings_to_pretty_json(stored));
  const fs::path log = tmp / "data" / "Talvoruna" / "Logs" / "talvoruna.log";

  std::vector<std::string> env = {
      "PATH=/usr/bin:/bin",
      "HOME=" + (tmp / "home").string(),
      "XDG_CONFIG_HOME=" + (tmp / "config").string(),
      "XDG_DATA_HOME=" + (tmp / "data").string(),
      "XDG_CACHE_HOME=" + (tmp / "cache").string(),
      "XDG_RUNTIME_DIR=" + (tmp / "run").string(),
      // Keep GTK and WebKit off the user's session and its GPU.
      "NO_AT_BRIDGE=1",
      "GTK_A11Y=none",
      "DBUS_SESSION_BUS_ADDRESS=disabled:",
      "WEBKIT_DISABLE_COMPOSITING_MODE=1",
      "WEBKIT_DISABLE_DMABUF_RENDERER=1",
  };
  // A sanitizer build's program runs with the settings (and suppressions) this run was given.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  auto with_display = env;
  with_display.push_back("DISPLAY=" + x.display());
  const std::string exe = std::string(TALVORUNA_BINARY_DIR) + "/src/talvoruna";

  pid_t first = spawn({exe}, with_display);
  ASSERT_GT(first, 0);
  const fs::path sock = tmp / "run" / "com.talvoruna.desktop" / "instance.sock";
  ASSERT_TRUE(eventually([&] { return fs::exists(sock); }));
  // No sound server runs for this test: an unknown state counts as not denied.
  const std::string launched = "[app] launched v2.12.2 on Linux " + tv::os_version() +
                               " (mic=granted accessibility=granted, hotkey=F8, "
                               "mode=PushToTalk, app_mode=stt)\n";
  ASSERT_TRUE(eventually([&] {
    return tv::testing::read_text(log).find(launched) != std::string::npos;
  })) << tv::testing::read_text(log);

  // The windows of the configuration exist before setup writes the launch
  // line: one X window each, float mapped, the others created but unmapped.
  struct Expected {
    std::string title;
    int width, height;
    std::string map_state;
  };
  for (const Expected& e : {Expected{"Talvoruna Float", 64, 96, "IsViewable"},
                            Expected{"Talvoruna Island", 200, 44, "IsUnMapped"},
                            Expected{"Talvoruna Preview", 460, 66, "IsUnMapped"}}) {
    WindowFacts f;
    EXPECT_TRUE(eventually(
        [&] {
          f = window_facts(x.display(), e.title);
          return f.width == e.width && f.height == e.height && f.map_state == e.map_state;
        },
        std::chrono::seconds(10)))
        << e.title << ": " << f.width << "x" << f.height << " " << f.map_state;
    EXPECT_EQ(f.count, 1) << e.title;
  }

  // Second starts need no display: they hand over before any window exists.
  EXPECT_EQ(wait_exit(spawn({exe, "talvoruna://open?page=history"}, env)), 0);
  EXPECT_EQ(wait_exit(spawn({exe}, env)), 0);
  // The running instance answers on its main loop.
  ASSERT_TRUE(eventually([&] {
    return tv::testing::read_text(log).find("[app] second launch — showing the dashboard") !=
           std::string::npos;
  }));
  EXPECT_TRUE(fs::exists(config / "running"));

  ASSERT_EQ(kill(first, SIGTERM), 0);
  EXPECT_EQ(wait_exit(first), 0);
  EXPECT_FALSE(fs::exists(config / "running")) << "the exit hook removes the running marker";
  EXPECT_FALSE(fs::exists(sock));
  auto text = tv::testing::read_text(log);
  auto first_line = text.find("showing the dashboard");
  EXPECT_EQ(text.find("showing the dashboard", first_line + 1), std::string::npos)
      << "only the start without a link opens the dashboard";
  EXPECT_EQ(text.find("[app] launched", text.find("[app] launched") + 1), std::string::npos)
      << "second starts write no launch line";
}

}  // namespace
