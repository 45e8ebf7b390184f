/*
 * Lays out a temporary home on disk and builds the environment that leads the program to it. The
 * constructor writes the settings and, for a signed-in run, stores the token; env() then names the
 * same folders through the XDG variables. Both environments are built from scratch, so from the
 * test's own process they copy only the sanitizer options by name.
 */
#include "support/program_home.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "account/token_store.h"
#include "config/app_folders.h"
#include "config/settings.h"
#include "port/credential_store.h"
#include "port/linux/linux_desktop.h"
#include "support/desktop_ports.h"
#include "support/session_bus.h"
#include "support/x_session.h"

namespace tv::testing {

namespace fs = std::filesystem;

// config_ is built from dir_, so dir_ has to stay declared before it in the class.
ProgramHome::ProgramHome(const std::string& api_url, bool signed_in)
    : config_(dir_ / "config" / "com.talvoruna.desktop") {
  // XDG runtime folders must be open to their owner alone, hence the 0700 below.
  fs::create_directories(dir_ / "run");
  ::chmod((dir_ / "run").c_str(), 0700);
  Settings settings = default_settings();
  settings.api_url = api_url;
  // This version ran here before: no first-launch reset.
  write_text(config_ / "fresh-start-2.0.4", "2.12.2");
  write_text(config_ / "config.json", settings_to_pretty_json(settings));
  if (signed_in) {
    // The sign-in token in the keyring, and its marker, as a sign-in leaves them.
    const AppFolders folders{dir_ / "config", dir_ / "data"};
    auto ports = testing::ports_with_credentials(port::secret_service_store());
    // A failed store marks the test as failed, but the constructor still finishes.
    EXPECT_TRUE(
        store_auth_token(*ports, folders.config_dir(), "e2e-header.e2e-payload.e2e-signature")
            .ok());
  }
}

fs::path ProgramHome::log() const { return dir_ / "data" / "Talvoruna" / "Logs" / "talvoruna.log"; }

namespace {

// WebKit's private folders under `root`, and this run's sanitizer settings
// (and suppressions).
void add_child_env(std::vector<std::string>& env, const fs::path& root) {
  const auto webkit = webkit_child_env(root);
  env.insert(env.end(), webkit.begin(), webkit.end());
  // A variable that is unset here is left out, not passed on empty.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
}

}  // namespace

std::vector<std::string> ProgramHome::env(const std::string& display,
                                          const std::vector<std::string>& extra) const {
  std::vector<std::string> env = {
      "PATH=/usr/bin:/bin",
      "HOME=" + (dir_ / "home").string(),
      "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
      "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
      "XDG_DATA_HOME=" + (dir_ / "data").string(),
      "DISPLAY=" + display,
      "DBUS_SESSION_BUS_ADDRESS=" + session_bus_address(),
      "NO_AT_BRIDGE=1",
      "GTK_A11Y=none",
  };
  // Entries are appended, not merged: an extra that repeats a name above leaves both in the list.
  env.insert(env.end(), extra.begin(), extra.end());
  add_child_env(env, dir_.path());
  return env;
}

std::vector<std::string> bare_program_env(const fs::path& root,
                                          const std::vector<std::string>& extra) {
  // No DISPLAY is listed here; a caller that needs one passes it in `extra`.
  std::vector<std::string> env = {
      "PATH=/usr/bin:/bin",
      "HOME=" + (root / "home").string(),
      "XDG_RUNTIME_DIR=" + (root / "run").string(),
      "NO_AT_BRIDGE=1",
      "GTK_A11Y=none",
      "DBUS_SESSION_BUS_ADDRESS=disabled:",
  };
  env.insert(env.end(), extra.begin(), extra.end());
  add_child_env(env, root);
  return env;
}

}  // namespace tv::testing
