/*
 * Builds the shell's start-up services from one set of parts and offers them to the pages. The
 * constructor checks the parts, then creates the call links, app modes, deep links and start-up
 * sequence in the order in which they need each other, all sharing the same settings, emitter and
 * main-thread runner. Page commands go from the command sink straight to ghost mode or the app
 * modes, and a second start goes to the link facility. The subsystem class adds the list of
 * events.
 */
#include "shell/startup_shell.h"

#include <nlohmann/json.hpp>

#include "bridge/command_args.h"
#include "config/app_folders.h"
#include "config/settings_store.h"
#include "port/page_bridge.h"
#include "runtime/required.h"
#include "shell/shell_events.h"

namespace tv::app {

using bridge::AppArg;
using bridge::CallContext;
using bridge::Runs;
using json::Json;

EmitAll page_emit_all(std::shared_ptr<port::PageEvents> events) {
  return bridge::emit_all_through(std::move(events));
}

namespace {
// Called while parts_ is being initialised, so these checks come before any service is built from
// the parts.
StartupShell::Parts checked(StartupShell::Parts p) {
  required(p.background, "the background work");
  required(p.settings, "the settings service");
  required(p.sign_ins, "the pending sign-ins");
  required(p.emit, "the page events");
  return p;
}
}  // namespace

// links_ and ghost_ read parts_, so parts_ has to stay declared before them in the class. The
// services built below keep pointers to links_ and ghost_, so the shell must stay at one address
// for as long as they are used.
StartupShell::StartupShell(Parts parts)
    : parts_(checked(std::move(parts))),
      links_(parts_.launch_links),
      ghost_(parts_.emit, parts_.main, parts_.settings) {
  call_links_ = std::make_unique<CallLinks>(CallLinks::Parts{parts_.calls, parts_.emit,
                                                             parts_.spawn, parts_.sleep, nullptr,
                                                             parts_.pool, parts_.settings});
  modes_ = std::make_unique<AppModes>(
      AppModes::Parts{parts_.windows, parts_.calls, &ghost_, call_links_.get(), parts_.emit,
                      parts_.notify, parts_.dictation_busy, parts_.settings, parts_.main});
  deep_links_ = std::make_unique<DeepLinks>(DeepLinks::Parts{
      parts_.windows, parts_.calls, modes_.get(), &ghost_, call_links_.get(), parts_.emit,
      parts_.notify, parts_.store_token, parts_.sign_ins, parts_.settings, parts_.main});
  // A copy of the caller's sequence parts. The shared fields are overwritten below, so values set
  // for them in Parts::sequence have no effect; the hooks, such as after_delay and
  // listen_page_events, stay as the caller gave them.
  StartupSequence::Parts seq = parts_.sequence;
  seq.windows = parts_.windows;
  seq.calls = parts_.calls;
  seq.background = parts_.background;
  seq.links = &links_;
  seq.deep_links = deep_links_.get();
  seq.call_links = call_links_.get();
  seq.emit = parts_.emit;
  seq.settings = parts_.settings;
  seq.main = parts_.main;
  sequence_ = std::make_unique<StartupSequence>(std::move(seq));
}

void StartupShell::on_second_instance(const LaunchInfo& launch) {
  auto windows = parts_.windows;
  // The app:: prefix is needed, since the plain name would find this member function instead of
  // the free one. The callback opens the dashboard with no page named, and holds its own copy of
  // the windows rather than the shell.
  app::on_second_instance(launch, links_,
                          [windows] { windows.screens->open_dashboard(std::nullopt); });
}

namespace {

struct GhostLockedArgs {
  TV_COMMAND_ARGS(GhostLockedArgs);
};
// The handler does not read app; it is declared as part of the arguments the command takes.
struct GhostOnArgs {
  AppArg app;
  TV_COMMAND_ARGS(GhostOnArgs, TV_ARG(app, "app"));
};
struct ToggleGhostArgs {
  AppArg app;
  TV_COMMAND_ARGS(ToggleGhostArgs, TV_ARG(app, "app"));
};
struct SetAppModeArgs {
  AppArg app;
  std::string mode;
  TV_COMMAND_ARGS(SetAppModeArgs, TV_ARG(app, "app"), TV_ARG(mode, "mode"));
};
struct SetBarGlassArgs {
  AppArg app;
  std::string glass;
  TV_COMMAND_ARGS(SetBarGlassArgs, TV_ARG(app, "app"), TV_ARG(glass, "glass"));
};

}  // namespace

// The handlers capture this, so the shell has to outlive the sink's use of them. They run on the
// main thread, where the page-event handlers of the sequence run too.
void StartupShell::register_commands(bridge::CommandSink& sink) {
  sink.add<GhostLockedArgs>(
      "ghost_locked_cmd", Runs::Main,
      [this](const GhostLockedArgs&, CallContext&) -> Result<bool> { return ghost_.locked(); });
  // This command and the toggle answer with success whatever ghost mode did; a page learns the
  // state from elsewhere, such as ghost_locked_cmd for the lock.
  sink.add<GhostOnArgs>("ghost_on_cmd", Runs::Main,
                        [this](const GhostOnArgs&, CallContext&) -> Status {
                          ghost_.ghost_on_cmd();
                          return {};
                        });
  sink.add<ToggleGhostArgs>("toggle_ghost_mode_cmd", Runs::Main,
                            [this](const ToggleGhostArgs&, CallContext&) -> Status {
                              ghost_.toggle_ghost_mode_cmd();
                              return {};
                            });
  // The mode text is handed on as it came, and the Status from the app modes becomes the command's
  // answer, so a refusal reaches the caller. The bar glass command works the same way.
  sink.add<SetAppModeArgs>("set_app_mode_cmd", Runs::Main,
                           [this](const SetAppModeArgs& a, CallContext&) -> Status {
                             return modes_->set_app_mode_cmd(a.mode);
                           });
  sink.add<SetBarGlassArgs>("set_bar_glass_cmd", Runs::Main,
                            [this](const SetBarGlassArgs& a, CallContext&) -> Status {
                              return modes_->set_bar_glass_cmd(a.glass);
                            });
}

std::vector<bridge::EventDeclaration> StartupShellSubsystem::events() const {
  using bridge::declaration_of;
  // Holds events in both directions: the float icon click and the end of onboarding come from the
  // pages to the start-up sequence.
  return {
      declaration_of(kIslandShownEvent),           declaration_of(kGhostModeChangedEvent),
      declaration_of(kGhostLockChangedEvent),      declaration_of(kModeChangedEvent),
      declaration_of(kBarGlassChangedEvent),       declaration_of(kAuthTokenReceivedEvent),
      declaration_of(kSignInExpiredEvent),         declaration_of(kFloatIconClickedEvent),
      declaration_of(kOnboardingCompleteEvent),    declaration_of(kAgentUserMessageEvent),
      declaration_of(kAgentSelectionContextEvent), declaration_of(kAgentRunaResponseEvent),
      declaration_of(kAgentClarificationEvent),    declaration_of(kUpdateAvailableEvent),
  };
}

}  // namespace tv::app
