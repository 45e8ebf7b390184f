// A small program that stands in for the real one in the update's end-to-end
// test: it shows a window, runs the update check at launch over the real
// updater, installer and restart, and says on stdout what it is:
//   "running v{version}"  at each start,
//   "notify {title} | {body}", "offer {version}"  as the checks report.
// Its version is built in (PROBE_VERSION); the endpoint and key come from
// $TV_UPDATE_ENDPOINT and $TV_UPDATE_PUBKEY, which a restart keeps. The log
// is the program's log file in the user's folders.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/app_folders.h"
#include "port/linux/linux_desktop.h"
#include "runtime/clock.h"
#include "runtime/threads.h"
#include "shell/exit_hook.h"
#include "support/process_defaults.h"
#include "update/update_checks.h"

#ifndef PROBE_VERSION
#define PROBE_VERSION "2.12.2"
#endif

int main(int argc, char** argv) {
  tv::test::install_process_defaults();
  const char* endpoint = std::getenv("TV_UPDATE_ENDPOINT");
  const char* pubkey = std::getenv("TV_UPDATE_PUBKEY");
  if (!endpoint || !pubkey) return 2;
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Update Probe " PROBE_VERSION);
  gtk_widget_show_all(window);
  std::printf("running v%s\n", PROBE_VERSION);
  std::fflush(stdout);

  const std::string exe = tv::app::running_executable_path();
  const auto folders = tv::app_folders_from(*tv::port::system_known_folders());
  const std::filesystem::path marker = *folders.config_dir() / "updating_from";
  tv::update::UpdaterConfig config;
  config.endpoint =
      std::string(endpoint) + "/api/desktop/update/{{target}}-{{arch}}?current={{current_version}}";
  config.pubkey = pubkey;
  config.current_version = PROBE_VERSION;
  config.package_folder = std::filesystem::path(exe).parent_path();
  config.user_agent = "update-probe/" PROBE_VERSION;
  // As the program does: what the last install put in place, read at start.
  auto record = std::make_shared<tv::update::InstallRecord>(
      tv::update::install_record_path(marker.parent_path()), PROBE_VERSION);
  config.installed = record;
  auto installer = std::make_shared<tv::update::UpdateInstaller>(
      std::make_shared<tv::update::ExecutableSwap>(exe), marker, PROBE_VERSION, record);
  tv::app::ExitPath exit;
  tv::update::UpdateCheckParts parts;
  parts.clock = &tv::real_clock();
  parts.updaters = tv::update::http_updaters(config);
  parts.installer = installer;
  parts.load_token = [] { return std::optional<tv::SecretText>(); };
  parts.idle = [] { return true; };
  parts.offer_update_restart = [](const std::string& v) {
    std::printf("offer %s\n", v.c_str());
    std::fflush(stdout);
  };
  parts.notify = [](std::string_view title, std::string_view body) {
    std::printf("notify %.*s | %.*s\n", static_cast<int>(title.size()), title.data(),
                static_cast<int>(body.size()), body.data());
    std::fflush(stdout);
  };
  parts.restart = [&exit] { exit.restart_into_update(); };
  parts.marker = marker;
  parts.running_version = PROBE_VERSION;
  tv::update::UpdateChecks checks(std::move(parts));
  auto check = tv::spawn_named(
      "update-check", [&checks](std::stop_token st) { checks.run_update_check_at_launch(st); });
  gtk_main();
  return 0;
}
