// The program's caches lie in the user's cache folder: the web view's under
// $XDG_CACHE_HOME/com.talvoruna.desktop/, not in the data folder, and the
// media library of the web view's processes keeps its plug-in registry there
// too (their environment names it), unless the user named one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/program_home.h"
#include "support/temp_dir.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using tv::testing::ChildProcess;
using tv::testing::eventually;
using tv::testing::XSession;

std::string cache_test_read_proc(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The processes whose parent is `parent`.
std::vector<pid_t> cache_test_children_of(pid_t parent) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    const std::string stat = cache_test_read_proc(e.path() / "stat");
    // pid (comm) state ppid ...: the name may hold spaces, so read after ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = -1;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

// The value of `name` in a web view process's environment among the
// program's children; nothing until one runs.
std::optional<std::string> web_process_variable(pid_t program, const std::string& name) {
  for (pid_t child : cache_test_children_of(program)) {
    const fs::path proc = fs::path("/proc") / std::to_string(child);
    if (cache_test_read_proc(proc / "comm").rfind("WebKitWebProces", 0) != 0) continue;
    const std::string env = cache_test_read_proc(proc / "environ");
    std::size_t at = 0;
    while (at < env.size()) {
      const std::size_t end = env.find('\0', at);
      const std::string entry = env.substr(at, end - at);
      if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return std::string();
  }
  return std::nullopt;
}

struct CacheCase {
  const char* name;
  std::vector<std::string> extra_env;
  // The registry the web view's processes are given, below the test's root.
  std::string registry;
};

TEST(ProgramCacheFolders, WebViewAndMediaCachesLieInTheUsersCacheFolder) {
  XSession x(XSession::Options{.window_manager = false});
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  const std::vector<CacheCase> cases = {
      {"the program's cache folder", {}, "cache/com.talvoruna.desktop/gstreamer-1.0/registry.bin"},
      {"the user's own registry", {"GST_REGISTRY=@/mine.bin"}, "mine.bin"},
  };
  const std::string exe = std::string(TALVORUNA_BINARY_DIR) + "/src/talvoruna";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tv::testing::TempDir tmp;
    fs::create_directories(tmp / "run");
    chmod((tmp / "run").c_str(), 0700);
    const fs::path config = tmp / "config" / "com.talvoruna.desktop";
    // This version ran here before: no first-launch reset.
    tv::testing::write_text(config / "fresh-start-2.0.4", "2.12.2");
    std::vector<std::string> extra = {"DISPLAY=" + x.display()};
    for (std::string e : c.extra_env) {
      if (const auto at = e.find('@'); at != std::string::npos)
        e.replace(at, 1, tmp.path().string());
      extra.push_back(e);
    }
    const auto env = tv::testing::bare_program_env(tmp.path(), extra);
    const fs::path log = tmp / "data" / "Talvoruna" / "Logs" / "talvoruna.log";
    ChildProcess program({exe}, env, false, ChildProcess::Env::kOnly);
    ASSERT_TRUE(eventually([&] {
      return tv::testing::read_text(log).find("[app] launched") != std::string::npos;
    })) << tv::testing::read_text(log);

    std::optional<std::string> registry;
    ASSERT_TRUE(eventually([&] {
      return (registry = web_process_variable(program.pid(), "GST_REGISTRY")).has_value();
    }));
    EXPECT_EQ(*registry, (tmp.path() / c.registry).string());

    const fs::path web_cache = tmp / "cache" / "com.talvoruna.desktop" / "webview";
    EXPECT_TRUE(eventually([&] { return fs::is_directory(web_cache); }));
    EXPECT_FALSE(fs::exists(tmp / "data" / "com.talvoruna.desktop" / "webview" / "cache"));

    ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
    EXPECT_EQ(program.wait_exit(), 0);
    // Nothing of the program's beside its own folder in the cache folder.
    std::vector<std::string> in_cache;
    for (const auto& e : fs::directory_iterator(tmp / "cache"))
      in_cache.push_back(e.path().filename().string());
    EXPECT_EQ(in_cache, (std::vector<std::string>{"com.talvoruna.desktop"}));
  }
}

}  // namespace
