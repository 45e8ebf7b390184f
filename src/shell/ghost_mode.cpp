/*
 * Saves the ghost mode choice, tells the pages through emitted events and the window code through
 * listeners posted to the main runner. Commands, lock and unlock all make their changes through
 * set(), which alone decides on refusal. The optional lock_ is both the flag and the memory: empty
 * means unlocked, and a held false still means locked.
 */
#include "shell/ghost_mode.h"

#include "shell/shell_events.h"

#include "config/app_folders.h"
#include "config/settings_store.h"
#include "platform/app_log.h"
#include "runtime/main_thread.h"
#include "runtime/required.h"

namespace tv::app {

namespace {
const char* on_off(bool on) { return on ? "on" : "off"; }
}  // namespace

GhostMode::GhostMode(EmitAll emit, std::shared_ptr<MainRunner> main,
                     std::shared_ptr<SettingsService> settings)
    : emit_(std::move(emit)),
      main_(required(std::move(main), "the main-thread runner")),
      settings_(settings ? std::move(settings)
                         : std::make_shared<SettingsService>(AppFolders().config_dir())) {}

void GhostMode::set(bool on) {
  bool is_locked;
  {
    std::lock_guard lock(lock_mu_);
    is_locked = lock_.has_value();
  }
  if (!on && is_locked) {
    append_log_line("[settings] ghost mode off refused: an interview is running");
    if (emit_) emit_(bridge::event_message(kGhostModeChangedEvent, true));
    return;
  }
  // A failed save is dropped: the windows follow the choice all the same.
  (void)settings_->update([on](Settings& s) { s.ghost_mode = on; });
  append_log_line(std::string("[settings] ghost mode: ") + on_off(on));
  notify(on);
}

void GhostMode::lock_for_call() {
  const bool was = settings_->load().ghost_mode;
  {
    std::lock_guard lock(lock_mu_);
    // With the choice off, the first lock stores false and turns the setting on. A second lock
    // then loads true, but must not store it, or unlocking would leave ghost mode on.
    if (!lock_) lock_ = was;
  }
  append_log_line(std::string("[settings] ghost mode locked for the interview (was ") +
                  on_off(was) + ")");
  if (!was) set(true);
  if (emit_) emit_(bridge::event_message(kGhostLockChangedEvent, true));
}

void GhostMode::unlock_after_call() {
  std::optional<bool> remembered;
  {
    std::lock_guard lock(lock_mu_);
    // Taking the value and emptying lock_ in one step lets only one of two simultaneous unlocks
    // restore it. It also has to come before set(false), which is refused while lock_ holds a
    // value.
    remembered.swap(lock_);
  }
  if (!remembered) return;
  append_log_line(std::string("[settings] ghost mode unlocked after the interview (back to ") +
                  on_off(*remembered) + ")");
  if (settings_->load().ghost_mode != *remembered) set(*remembered);
  if (emit_) emit_(bridge::event_message(kGhostLockChangedEvent, false));
}

bool GhostMode::locked() const {
  std::lock_guard lock(lock_mu_);
  return lock_.has_value();
}

void GhostMode::ghost_on_cmd() {
  if (!settings_->load().ghost_mode) set(true);
}

void GhostMode::toggle_ghost_mode_cmd() { set(!settings_->load().ghost_mode); }

void GhostMode::on_changed(std::function<void(bool)> listener) {
  std::lock_guard lock(listeners_mu_);
  listeners_.push_back(std::move(listener));
}

void GhostMode::notify(bool on) {
  std::vector<std::function<void(bool)>> listeners;
  {
    std::lock_guard lock(listeners_mu_);
    listeners = listeners_;
  }
  if (listeners.empty()) return;
  // The task owns its copy of the listeners and does not use this object, so it can run later, and
  // a listener may call on_changed without waiting on a mutex held here.
  main_->post([listeners = std::move(listeners), on] {
    for (const auto& l : listeners) l(on);
  });
}

}  // namespace tv::app
