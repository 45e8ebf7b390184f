// Program entry: assembles the application and hands the main thread to the
// host's event loop. In order: the plug-ins are registered (single instance
// first), the managed state and the command dispatcher are installed, the
// application context is built on a start-up thread with an 8 MiB stack,
// the plug-ins initialise in registration order (so a second start hands
// over and ends before any window exists), the host is built, and the loop
// runs: the host creates the declared windows, then setup runs once, until
// the exit path ends the loop; the exit hook runs once on the way out.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_config.h"
#include "app/app_handle.h"
#include "app/program_subsystems.h"
#include "bridge/command_dispatch.h"
#include "port/page_bridge.h"
#include "port/page_bridge_core.h"
#include "runtime/main_thread.h"
#include "runtime/result.h"
#include "shell/exit_hook.h"
#include "shell/single_instance.h"

namespace tv {
class TaskPool;
}

namespace tv::app {

inline constexpr std::size_t kStartupStackBytes = 8 * 1024 * 1024;
inline constexpr int kBuildFailureExit = 101;

// The configuration facts the host is built from (windows, tray, link
// scheme, updater); filled by build_app_context on the start-up thread.
struct AppContext {
  std::string identifier;
  std::string link_scheme = "talvoruna";
  // The application configuration the host builds its windows and tray
  // from; constant for the process (null for hosts that need none).
  const AppConfig* config = nullptr;
};

// What the program needs of the window host to start and end. The host's
// loop runs on the thread that calls run().
class AppHost {
 public:
  virtual ~AppHost() = default;
  // Prepares the loop, the declared windows and the tray. Main thread.
  virtual Status build(const AppContext& context) = 0;
  // Every page call goes to `handler` (on the main thread).
  virtual void set_invoke_handler(port::InvokeHandler handler) = 0;
  // Runs the loop: `ready` once when the loop is up, then until quit().
  // Returns the code given to quit().
  virtual int run(std::function<void()> ready) = 0;
  // Ends the loop with `code`. Any thread.
  virtual void quit(int code) = 0;
  // The window host behind the loop (the application handle), valid after
  // build(); null for a host without windows.
  virtual port::WindowHost* window_host() { return nullptr; }
};

// One plug-in: a name and what it does when the application is built.
// An init that fails stops the build.
struct Plugin {
  std::string name;
  std::function<Status()> init;
};

// The parts the program is assembled from; run_app() fills the real ones,
// tests give their own. A required part left empty makes run_program throw
// MissingPart before anything starts.
struct ProgramParts {
  std::function<std::unique_ptr<AppHost>()> make_host;
  // Runs on the 8 MiB start-up thread.
  std::function<Result<AppContext>()> build_app_context;
  // Registers the managed state (the audio state).
  std::function<void(bridge::ManagedState&)> manage_state;
  // Builds the subsystems; the program owns them, registers their commands
  // into its command registry, starts them when the loop is up (before
  // setup) and stops them in reverse order on the exit path.
  std::function<SubsystemList()> make_subsystems;
  // Required: where task commands run; it outlives the program's run.
  TaskPool* pool = nullptr;
  // Required: the main thread's runner (the loop's); where main-thread
  // commands, the exit request and a second start's hand-over run.
  std::shared_ptr<MainRunner> main;
  // Required: the exit path the program ends through: its quit goes to the
  // loop and its steps run once after the loop.
  std::shared_ptr<ExitPath> exit;
  // Required: where the program keeps its window host while the loop runs,
  // for the parts handed a getter over it.
  std::shared_ptr<AppHandle> handle;
  // Required: the one event sink the subsystems were handed: the host's page
  // events are attached to it once the host is built, and taken off again
  // when the loop has ended.
  std::shared_ptr<port::PageEventHub> page_events;
  // The start-up sequence; runs once on the main thread when the loop is up.
  std::function<void()> setup;
  // Instead of `setup`: a start-up sequence that starts the subsystems
  // itself, at its own step, through the callback it is given.
  std::function<void(const std::function<void()>& start_subsystems)> startup;
  // A second start's hand-over, on the main thread.
  std::function<void(LaunchInfo)> on_second_instance;
  // Before that, on the hand-over's own thread: a hand-over this takes
  // (returns true) goes no further. For the key bindings, which must not
  // wait for the main loop.
  std::function<bool(const LaunchInfo&)> take_hand_over_early;
  // Where the single-instance lock and socket live (default: the user's
  // runtime folder).
  std::optional<std::filesystem::path> single_instance_dir;
  // The six plug-ins after single instance, in registration order.
  std::vector<Plugin> more_plugins;
};

// Runs the program; returns the process's exit code.
int run_program(const std::vector<std::string>& args, ProgramParts parts);

// The real program.
int run_app(int argc, char** argv);

// The links of our scheme among a start's arguments (argv[0] excluded), in
// order: what the deep-link plug-in keeps as the links the run started with.
std::vector<std::string> launch_links_in(const std::vector<std::string>& args);

// The framework operations the program answers beyond the window host's:
// "deep_link:get_current" gives `launch_links` (null when there are none);
// any other is not available (the updater's come with its subsystem).
port::OperationHandler program_operations(
    std::shared_ptr<const std::vector<std::string>> launch_links);
// The same over the deep-link facility's current links.
port::OperationHandler program_operations(
    std::function<std::optional<std::vector<std::string>>()> current_links);

// The application context of the real program: the built-in configuration,
// built on the first call (run_app calls it on the start-up thread).
Result<AppContext> build_app_context();

// Runs `fn` on a new thread with an 8 MiB stack and waits for it; false when
// the thread could not start or `fn` threw.
bool run_on_startup_thread(const std::function<void()>& fn);

}  // namespace tv::app
