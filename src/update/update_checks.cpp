/*
 * Finds, downloads and installs updates along two routes: a loop that starts at launch and a check
 * asked for from the menu. Both meet in the installer's pending() slot, which holds a downloaded
 * update that could not be installed at once. The loop checks only while that slot is empty and
 * installs a parked update by itself only if it is required; the menu route takes what is waiting
 * before it asks the network. A successful install is followed by parts_.restart(), and a failed
 * step is logged or told to the user.
 */
#include "update/update_checks.h"

#include <chrono>
#include <system_error>

#include "runtime/log.h"
#include "runtime/read_file.h"
#include "runtime/required.h"
#include "runtime/text.h"
#include "update/version_rules.h"

namespace tv::update {

namespace {

using namespace std::chrono_literals;

constexpr auto kFirstCheckDelay = 3s;
constexpr auto kCheckInterval = 3600s;
constexpr auto kParkedPass = 60s;
constexpr auto kRequiredPass = 2s;
constexpr std::string_view kTitle = "Talvoruna";
constexpr std::string_view kUpdating = "Updating Talvoruna…";

void log_found(const AvailableUpdate& u) {
  append_log_line("[update] found v" + u.version + " (running v" + u.current_version + ")");
}

}  // namespace

UpdateChecks::UpdateChecks(UpdateCheckParts parts) : parts_(std::move(parts)) {
  required(parts_.clock, "the clock");
  required(parts_.updaters, "the updaters");
  required(parts_.installer, "the update installer");
  required(parts_.load_token, "the token reader");
  required(parts_.idle, "the idle test");
  required(parts_.offer_update_restart, "the menu's update offer");
  required(parts_.notify, "the notifications");
  // Must come after notify has been checked, since the menu's answers fall back to it.
  if (!parts_.answer) parts_.answer = parts_.notify;
  required(parts_.restart, "the restart");
}

Result<std::unique_ptr<Updater>> UpdateChecks::add_updater_auth_header(std::stop_token stop) {
  std::vector<http::Header> headers;
  // A missing or blank token is no error: the updater is then built without an Authorization
  // header. The trimmed view points into the token, so the header has to be made while the token
  // is still in scope.
  if (auto token = parts_.load_token()) {
    std::string_view trimmed = text::trim_white_space(token->view());
    if (!trimmed.empty()) headers.push_back(http::bearer_header(trimmed));
  }
  return parts_.updaters->build(std::move(headers), std::move(stop));
}

// Returns null on failure, with the reason already logged, so callers need only decide what to
// tell the user.
std::shared_ptr<Package> UpdateChecks::download_update(Updater& updater,
                                                       const AvailableUpdate& update) {
  const auto started = std::chrono::steady_clock::now();
  auto package = updater.download(update, DownloadEvents{});
  if (!package) {
    append_log_line("[update] download of v" + update.version + " failed: " + package.error());
    return nullptr;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - started)
                      .count();
  append_log_line("[update] downloaded v" + update.version + " (" +
                  std::to_string((*package)->size()) + " bytes in " + std::to_string(ms) + "ms)");
  return *package;
}

void UpdateChecks::report_update_marker() {
  // A version text; anything longer is not a marker of ours.
  auto marker = read_regular_file(parts_.marker, 4096);
  if (!marker || !text::is_valid_utf8(*marker)) return;
  std::error_code ec;
  // Removing the marker makes the report appear once per update and not at each launch. The error
  // code overload keeps a failed removal from throwing.
  std::filesystem::remove(parts_.marker, ec);
  const bool signed_in = parts_.load_token().has_value();
  append_log_line("[update] now running v" + parts_.running_version + " (updated from v" +
                  std::string(text::trim_white_space(*marker)) +
                  "; still signed in: " + (signed_in ? "yes" : "NO") + ")");
}

void UpdateChecks::run_update_check_at_launch(std::stop_token stop) {
  report_update_marker();
  if (!parts_.clock->sleep_for(kFirstCheckDelay, stop)) return;
  bool first_pass = true;
  std::optional<SteadyTime> last_check;
  while (!stop.stop_requested()) {
    // A parked update suspends checking, and an empty last_check makes the first pass check at
    // once. Passes come every 60 seconds, so after a check at 3 s the next is due at about 3,603
    // s.
    if (parts_.installer->pending().empty() &&
        (!last_check || parts_.clock->now() - *last_check >= kCheckInterval)) {
      // Set before the check runs, so a failed check also waits the full interval instead of being
      // repeated on the next pass.
      last_check = parts_.clock->now();
      if (launch_check(first_pass, stop)) return;
    }
    first_pass = false;
    const SlotClass found = classify();
    // A required update is looked at every 2 seconds, so it goes in soon after the user becomes
    // idle. An optional one stays parked until the menu takes it.
    if (found == SlotClass::Required && parts_.idle() && install_required()) return;
    if (!parts_.clock->sleep_for(found == SlotClass::Required ? kRequiredPass : kParkedPass, stop))
      return;
  }
}

// Returns true only when an update was installed and the restart requested, which ends the loop.
// Failures and "nothing new" both give false, and the loop goes on.
bool UpdateChecks::launch_check(bool first_pass, std::stop_token stop) {
  auto updater = add_updater_auth_header(stop);
  if (!updater) {
    append_log_line("[update] could not set up the updater: " + updater.error());
    return false;
  }
  auto found = (*updater)->check();
  if (!found) {
    append_log_line("[update] check failed: " + found.error());
    return false;
  }
  if (!*found) return false;
  const AvailableUpdate& update = **found;
  log_found(update);
  auto package = download_update(**updater, update);
  if (!package) return false;
  // Only the first pass installs straight after the download, and only if the user is idle. In
  // other cases the update is offered in the menu and parked.
  if (first_pass && parts_.idle()) {
    parts_.notify(kTitle, kUpdating);
    if (parts_.installer->install_update(update, *package, "at launch")) {
      parts_.restart();
      return true;
    }
    return false;
  }
  parts_.offer_update_restart(update.version);
  parts_.installer->pending().put({update, std::move(package)});
  return false;
}

UpdateChecks::SlotClass UpdateChecks::classify() const {
  auto versions = parts_.installer->pending().versions();
  if (!versions) return SlotClass::Empty;
  return is_required_update(versions->first, versions->second) ? SlotClass::Required
                                                               : SlotClass::Parked;
}

bool UpdateChecks::install_required() {
  auto waiting = parts_.installer->pending().take();
  // classify() only looked at the slot, and the menu's check takes from the same one, so it may be
  // empty by now.
  if (!waiting) return false;
  parts_.notify(kTitle, kUpdating);
  if (!parts_.installer->install_update(waiting->update, *waiting->package, "required"))
    return false;
  parts_.restart();
  return true;
}

void UpdateChecks::check_for_updates_from_menu() {
  append_log_line("[update] check requested from the menu");
  // An update that is already downloaded needs no new check, so this path works without a network.
  if (auto waiting = parts_.installer->pending().take())
    return install_or_keep(std::move(*waiting));
  const std::stop_token& stop = parts_.stop;
  auto updater = add_updater_auth_header(stop);
  if (!updater) {
    append_log_line("[update] could not set up the updater: " + updater.error());
    return parts_.answer("Couldn't check for updates", "Please try again in a moment.");
  }
  auto found = (*updater)->check();
  if (!found) {
    append_log_line("[update] check failed: " + found.error());
    // The program is quitting: nobody waits for the outcome any more.
    if (stop.stop_requested()) return;
    return parts_.answer("Couldn't check for updates",
                         "Check your internet connection and try again.");
  }
  if (!*found) {
    return parts_.answer("You're up to date",
                         "Talvoruna " + parts_.running_version + " is the latest version.");
  }
  AvailableUpdate update = std::move(**found);
  log_found(update);
  parts_.answer("Updating Talvoruna", "Downloading version " + update.version + "…");
  auto package = download_update(**updater, update);
  if (!package) {
    if (stop.stop_requested()) return;
    return parts_.answer("Couldn't download the update",
                         "Check your internet connection and try again.");
  }
  // The updater is no longer needed once the package is here, so it is released before the install
  // begins.
  updater->reset();
  install_or_keep({std::move(update), std::move(package)});
}

void UpdateChecks::install_or_keep(DownloadedUpdate update) {
  if (parts_.idle()) {
    if (parts_.installer->install_update(update.update, *update.package, "from the menu")) {
      parts_.restart();
      return;
    }
    return parts_.answer("Couldn't install the update", "It will be tried again automatically.");
  }
  parts_.answer("Update ready", "Talvoruna " + update.update.version +
                                    " will install when your recording or session ends.");
  // The version is read here, before the next line moves the update into the slot; swapping the
  // two would offer a moved-from text.
  parts_.offer_update_restart(update.update.version);
  parts_.installer->pending().put(std::move(update));
}

}  // namespace tv::update
