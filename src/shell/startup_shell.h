// The shell's start-up services as one subsystem: the deep-link facility,
// ghost mode, the app modes, the call links, the link handler and the
// start-up sequence, built together over one set of seams, and the page
// commands of ghost mode and the app modes.
//
// Where the program is assembled, the seams are filled: the window code
// (StartupWindows), the call engine's live-call look-up (LiveCalls) and the
// background work. Ghost mode's changes reach the windows through
// ghost().on_changed; the call engine's lock goes to ghost().lock_for_call;
// dictation's mode shortcut to modes().switch_mode_by_shortcut.
//
// Threads: built before the loop; the members of the parts as each says.
#pragma once

#include <memory>
#include <vector>

#include "bridge/subsystem.h"
#include "shell/app_modes.h"
#include "shell/call_links.h"
#include "shell/deep_links.h"
#include "shell/ghost_mode.h"
#include "shell/second_launch.h"
#include "shell/startup_seams.h"
#include "shell/startup_sequence.h"

namespace tv::app {

class StartupShell {
 public:
  struct Parts {
    // Required: the windows' three roles, the live-call look-up and the
    // background work.
    StartupWindows windows;
    std::shared_ptr<LiveCalls> calls;
    std::shared_ptr<BackgroundWork> background;
    EmitAll emit;   // the page events (required)
    Notify notify;  // none shown by default
    std::function<bool()> dictation_busy;
    std::vector<std::string> launch_links;
    // Required: the sign-ins the account subsystem begins; the auth link
    // claims them.
    std::shared_ptr<PendingSignIns> sign_ins;
    // Overrides of the call links' task runner and wait (tests).
    std::function<void(std::function<void()>)> spawn;
    std::function<bool(std::chrono::milliseconds)> sleep;
    // Where the call links' tasks run and wait otherwise.
    TaskPool* pool = nullptr;
    // The start-up sequence's own parts beyond the shared ones.
    StartupSequence::Parts sequence;
    // Required: the settings file, for every part.
    std::shared_ptr<SettingsService> settings;
    // The deep links' token store (none by default: every store fails).
    std::function<Status(std::string_view token)> store_token;
    // Required: the main thread's runner.
    std::shared_ptr<MainRunner> main;
  };
  explicit StartupShell(Parts parts);

  void register_commands(bridge::CommandSink& sink);

  DeepLinkFacility& links() { return links_; }
  GhostMode& ghost() { return ghost_; }
  AppModes& modes() { return *modes_; }
  CallLinks& call_links() { return *call_links_; }
  DeepLinks& deep_links() { return *deep_links_; }
  StartupSequence& sequence() { return *sequence_; }
  // A second start's hand-over (main thread).
  void on_second_instance(const LaunchInfo& launch);

 private:
  Parts parts_;
  DeepLinkFacility links_;
  GhostMode ghost_;
  std::unique_ptr<CallLinks> call_links_;
  std::unique_ptr<AppModes> modes_;
  std::unique_ptr<DeepLinks> deep_links_;
  std::unique_ptr<StartupSequence> sequence_;
};

// The shell's start-up services in the program's subsystem list.
class StartupShellSubsystem final : public bridge::Subsystem {
 public:
  explicit StartupShellSubsystem(std::shared_ptr<StartupShell> shell) : shell_(std::move(shell)) {}
  std::string_view name() const override { return "startup"; }
  void register_commands(bridge::CommandSink& sink) override { shell_->register_commands(sink); }
  // The island, ghost mode and app modes it switches, the sign-in links it
  // takes, and what the pages tell it.
  std::vector<bridge::EventDeclaration> events() const override;

 private:
  std::shared_ptr<StartupShell> shell_;
};

}  // namespace tv::app
