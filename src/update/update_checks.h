// The program's own update checks: the background check that starts with
// the program (at 3 s, then at most hourly), and the check the user asks
// for from the floating button's menu. Both download with the same
// download step and install through the same installer; the launch check
// installs at once only after its first check and only when nobody is using
// the program, else it parks the update, which a required update (a higher
// major.minor) leaves as soon as the program is idle.
//
// Threads: run_update_check_at_launch is the body of a background thread
// of its own; check_for_updates_from_menu runs on a task-pool worker, once
// per choice of the menu item. Both block on the network and on the clock,
// and both stop waiting at once when they are stopped.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "runtime/clock.h"
#include "runtime/result.h"
#include "runtime/secret_text.h"
#include "update/update_install.h"
#include "update/updater.h"

namespace tv::update {

struct UpdateCheckParts {
  const Clock* clock = nullptr;
  std::shared_ptr<Updaters> updaters;
  std::shared_ptr<UpdateInstaller> installer;
  // The stored sign-in token; nothing when none is stored or it can't be read.
  std::function<std::optional<SecretText>()> load_token;
  // Nobody records, transcribes, is in a call, or has a dictation held.
  std::function<bool()> idle;
  // Relabels the menu's update item for the waiting version.
  std::function<void(const std::string& version)> offer_update_restart;
  std::function<void(std::string_view title, std::string_view body)> notify;
  // The answer to the user's own check from the menu, which the user waits
  // to see (default: notify).
  std::function<void(std::string_view title, std::string_view body)> answer;
  // Starts the installed program in place of this one (does not return in
  // the program; a test's returns and the check ends).
  std::function<void()> restart;
  // The program's stop (its quit): the menu check's requests end when it
  // fires, whatever the peer does. The launch check takes its own.
  std::stop_token stop;
  // The `updating_from` marker this start reports.
  std::filesystem::path marker;
  std::string running_version;
};

class UpdateChecks {
 public:
  explicit UpdateChecks(UpdateCheckParts parts);

  // An updater for one check, with the bearer header of the stored token
  // when it is not blank.
  Result<std::unique_ptr<Updater>> add_updater_auth_header(std::stop_token stop = {});
  // The verified package, or nothing after a logged failure.
  std::shared_ptr<Package> download_update(Updater& updater, const AvailableUpdate& update);

  // The background check, until `stop` or a restart into an update.
  void run_update_check_at_launch(std::stop_token stop);
  // One check asked for from the menu; every outcome is a notification,
  // except the end of a check or download that the program's quit cut off.
  void check_for_updates_from_menu();

 private:
  enum class SlotClass { Empty, Parked, Required };
  void report_update_marker();
  // One check of the launch task; true when the program restarted.
  bool launch_check(bool first_pass, std::stop_token stop);
  SlotClass classify() const;
  // Installs what waits when it is required; true when the program restarted.
  bool install_required();
  // Installs a downloaded update when idle, else parks it; from the menu.
  void install_or_keep(DownloadedUpdate update);

  UpdateCheckParts parts_;
};

}  // namespace tv::update
