// `make install` and `make uninstall` in a fresh home: the install leaves one
// launcher entry with its icon, which the desktop's tools take as the
// handler of talvoruna: links, in place of the two entries older installs
// wrote; the uninstall takes away everything the install and the program
// wrote outside the data, and PURGE=1 the settings, the data and the
// sign-in in the keyring too, after listing them, so that nothing of the
// program remains.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "account/token_store.h"
#include "config/app_folders.h"
#include "platform/app_log.h"
#include "shell/launch_at_login.h"
#include "support/desktop_ports.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using tv::testing::ChildProcess;
using tv::testing::read_text;
using tv::testing::write_text;

struct CommandRun {
  int status = -1;
  std::string out;  // stdout and stderr
};

class InstallUninstall : public ::testing::Test {
 protected:
  void SetUp() override {
    tv::testing::start_secret_service();
    fs::create_directories(home);
  }

  // A command run in the fresh home alone: the desktop's folder variables
  // are left to their defaults, and only the test's own session bus is there.
  CommandRun run(const std::string& command) const {
    std::vector<std::string> env = {
        "HOME=" + home.string(),
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "LANG=C.UTF-8",
        "XDG_DATA_DIRS=/usr/local/share:/usr/share",
        "DBUS_SESSION_BUS_ADDRESS=" + tv::testing::session_bus_address(),
    };
    ChildProcess p({"sh", "-c", command + " 2>&1"}, env, true, ChildProcess::Env::kOnly);
    CommandRun r;
    while (auto line = p.read_line(std::chrono::minutes(5))) r.out += *line + "\n";
    r.status = p.wait_exit();
    return r;
  }

  // The program's folders in this home, as the program works them out.
  tv::AppFolders folders() const {
    return tv::AppFolders(home / ".config", home / ".local/share", home / ".cache");
  }

  // Every path below the home that names the program, and every file that
  // mentions it (the home's own path, which holds the test folder's name,
  // left out).
  std::vector<std::string> traces() const {
    std::vector<std::string> found;
    auto lower = [](std::string s) {
      std::transform(s.begin(), s.end(), s.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      return s;
    };
    for (const auto& e : fs::recursive_directory_iterator(home)) {
      const std::string rel = fs::relative(e.path(), home).string();
      if (lower(rel).find("talvoruna") != std::string::npos) {
        found.push_back(rel);
      } else if (e.is_regular_file()) {
        std::string text = read_text(e.path());
        for (std::size_t at; (at = text.find(home.string())) != std::string::npos;)
          text.erase(at, home.string().size());
        if (lower(text).find("talvoruna") != std::string::npos)
          found.push_back(rel + " mentions it");
      }
    }
    return found;
  }

  bool signed_in() const {
    auto ports = tv::testing::system_ports();
    auto token = tv::read_credential(*ports, tv::kCredentialService, tv::kCredentialAccount);
    return token.ok() && token->has_value();
  }

  tv::testing::TempDir dir;
  const fs::path home = dir / "home";
  const fs::path apps = home / ".local/share/applications";
  const std::string source = TALVORUNA_SOURCE_DIR;
};

TEST_F(InstallUninstall, AFreshHomeInstallsOneLauncherForLinksAndUninstallsToNothing) {
  // An earlier install's pair of entries, the hidden one the links' default.
  const std::string old_entry = "[Desktop Entry]\nType=Application\nName=Talvoruna\nExec=x %u\n";
  write_text(apps / "talvoruna-launcher.desktop", old_entry);
  write_text(apps / "talvoruna.desktop", old_entry + "MimeType=x-scheme-handler/talvoruna;\n");
  ASSERT_EQ(run("xdg-mime default talvoruna.desktop x-scheme-handler/talvoruna").status, 0);

  const CommandRun install =
      run("cmake --install '" + std::string(TALVORUNA_BINARY_DIR) + "' --prefix \"$HOME/.local\"");
  ASSERT_EQ(install.status, 0) << install.out;

  // One entry, shown, with the theme's icon at every size and scalable.
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(apps))
    if (e.path().extension() == ".desktop") entries.push_back(e.path().filename().string());
  EXPECT_THAT(entries, ::testing::ElementsAre("com.talvoruna.desktop.desktop"));
  const fs::path entry = apps / "com.talvoruna.desktop.desktop";
  const CommandRun valid = run("desktop-file-validate '" + entry.string() + "'");
  EXPECT_EQ(valid.status, 0) << valid.out;
  EXPECT_THAT(valid.out, IsEmpty());
  const std::string text = read_text(entry);
  EXPECT_THAT(text, HasSubstr("\nIcon=talvoruna\n"));
  EXPECT_THAT(text, Not(HasSubstr("NoDisplay")));
  for (const char* size :
       {"16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256"})
    EXPECT_TRUE(fs::exists(home / ".local/share/icons/hicolor" / size / "apps/talvoruna.png"))
        << size;
  EXPECT_TRUE(fs::exists(home / ".local/share/icons/hicolor/scalable/apps/talvoruna.svg"));

  // The desktop's tools open talvoruna: links through the entry.
  EXPECT_EQ(run("xdg-mime query default x-scheme-handler/talvoruna").out,
            "com.talvoruna.desktop.desktop\n");
  EXPECT_THAT(run("gio mime x-scheme-handler/talvoruna").out,
              HasSubstr("Default application for “x-scheme-handler/talvoruna”: "
                        "com.talvoruna.desktop.desktop"));

  // The metainfo names the entry, and the two are valid together.
  const CommandRun tree = run("appstreamcli validate-tree --no-net \"$HOME/.local\"");
  EXPECT_EQ(tree.status, 0) << tree.out;

  // What the program writes while it is used: the start at sign-in, the
  // sign-in in the keyring, the settings, the web view's storage, the log
  // and the cache.
  const auto f = folders();
  const std::string program = (home / ".local/bin/talvoruna").string();
  tv::app::apply_launch_at_login(f, true, [&] { return program; });
  ASSERT_TRUE(fs::exists(home / ".config/autostart/talvoruna.desktop"));
  auto ports = tv::testing::system_ports();
  ASSERT_TRUE(tv::store_auth_token(*ports, f.config_dir(), "a-token").ok());
  ASSERT_TRUE(signed_in());
  write_text(*f.config_dir() / "settings.json", "{}");
  write_text(*f.local() / "com.talvoruna.desktop/webview/localstorage/x", "x");
  write_text(tv::log_dir(f) / "talvoruna.log", "started\n");
  write_text(*f.app_cache_dir() / "webview/x", "x");
  // A package an interrupted update left beside the program.
  write_text(home / ".local/bin/.talvoruna-update-AbC123", "x");

  // Without PURGE the settings, the data and the sign-in stay, and are named.
  const CommandRun uninstall = run("make -s -C '" + source + "' uninstall");
  ASSERT_EQ(uninstall.status, 0) << uninstall.out;
  std::vector<std::string> left = traces();
  std::sort(left.begin(), left.end());
  EXPECT_THAT(
      left, ::testing::ElementsAre(
                ".config/com.talvoruna.desktop", ".config/com.talvoruna.desktop/.auth_marker",
                ".config/com.talvoruna.desktop/settings.json", ".local/share/Talvoruna",
                ".local/share/Talvoruna/Logs", ".local/share/Talvoruna/Logs/talvoruna.log",
                ".local/share/com.talvoruna.desktop", ".local/share/com.talvoruna.desktop/webview",
                ".local/share/com.talvoruna.desktop/webview/localstorage",
                ".local/share/com.talvoruna.desktop/webview/localstorage/x"))
      << uninstall.out;
  EXPECT_THAT(uninstall.out, HasSubstr("PURGE=1"));
  EXPECT_EQ(run("xdg-mime query default x-scheme-handler/talvoruna").out, "");
  EXPECT_TRUE(signed_in());

  // PURGE=1 lists what goes, then nothing of the program remains.
  const CommandRun purge = run("make -s -C '" + source + "' uninstall PURGE=1");
  ASSERT_EQ(purge.status, 0) << purge.out;
  for (const fs::path& listed :
       {home / ".config/com.talvoruna.desktop", home / ".local/share/com.talvoruna.desktop",
        home / ".local/share/Talvoruna"})
    EXPECT_THAT(purge.out, HasSubstr("  " + listed.string() + "\n"));
  EXPECT_THAT(purge.out, HasSubstr("keyring item of service com.talvoruna.desktop"));
  EXPECT_THAT(traces(), IsEmpty()) << purge.out;
  EXPECT_FALSE(signed_in());

  // Once more: nothing to do, and still nothing fails.
  const CommandRun again = run("make -s -C '" + source + "' uninstall PURGE=1");
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_THAT(again.out, HasSubstr("no settings, data or keyring item to remove"));
}

}  // namespace
