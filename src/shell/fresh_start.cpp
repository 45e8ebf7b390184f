/*
 * Looks in the configuration folder for traces of an older run, signs out and resets the settings
 * if there are some, then leaves a marker that makes later runs return early. The traces are
 * gathered before the reset, which changes them. The marker is written even where nothing was
 * reset: otherwise a new user's own config.json would pass for an older version's on a later
 * launch.
 */
#include "shell/fresh_start.h"

#include "account/token_store.h"
#include "build_config.h"
#include "config/settings_store.h"
#include "platform/app_log.h"
#include "runtime/atomic_file.h"

namespace tv::app {

namespace fs = std::filesystem;

void run_fresh_start_migration(const AppFolders& folders, SettingsService& settings,
                               port::Ports& ports) {
  auto dir = folders.config_dir();
  if (!dir) return;
  std::error_code ec;
  // Only the entry's existence counts; a failed look counts as absent.
  const auto marker = fs::symlink_status(*dir / kFreshStartMarker, ec);
  if (!ec && marker.type() != fs::file_type::not_found) return;

  bool older_ran = false;
  if (auto again = folders.config_dir()) {
    older_ran = fs::exists(*again / "config.json", ec);
  }
  if (!older_ran) older_ran = has_auth_marker(folders.config_dir());
  if (older_ran) {
    append_log_line(
        "[fresh-start] an older Talvoruna ran here: signing out, 2.0 settings, resetting "
        "Accessibility");
    clear_auth_token(ports, folders.config_dir());
    if (auto st = settings.update([](Settings& s) {
          // Starting from the defaults and copying back the one kept value means a setting added
          // later is reset too, without being listed here.
          Settings fresh = default_settings();
          fresh.launch_at_login = s.launch_at_login;
          s = fresh;
        });
        !st) {
      append_log_line("[fresh-start] settings reset failed: " + st.error());
    }
  }
  fs::create_directories(*dir, ec);
  if (auto st = write_file_atomically(*dir / kFreshStartMarker, build::kAppVersion); !st) {
    append_log_line("[fresh-start] could not record it's done: " + st.error());
  }
}

}  // namespace tv::app
