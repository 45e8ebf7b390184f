#include "app/program.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/sign_in.h"
#include "account/token_store.h"
#include "app/app_handle.h"
#include "app/call_voices.h"
#include "app/program_updates.h"
#include "app/program_windows.h"
#include "app/subsystem_reactions.h"
#include "app/window_app_host.h"
#include "build_config.h"
#include "config/settings_store.h"
#include "dictation/dictation.h"
#include "history/history_service.h"
#include "net/http_client.h"
#include "platform/app_log.h"
#include "platform/notifications.h"
#include "platform/system_facts.h"
#include "port/linux/gtk_window_host.h"
#include "port/linux/linux_desktop.h"
#include "port/linux/portal_global_shortcuts.h"
#include "port/linux/x11_key_hook.h"
#include "port/ports.h"
#include "runtime/assign_or_return.h"
#include "runtime/core_dumps.h"
#include "runtime/required.h"
#include "runtime/task_pool.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "shell/command_line.h"
#include "shell/compositor_bindings.h"
#include "shell/exit_hook.h"
#include "shell/fresh_start.h"
#include "shell/launch_at_login.h"
#include "shell/launch_line.h"
#include "shell/previous_run.h"
#include "shell/startup_shell.h"
#include "shell/window_requests.h"
#include "update/log_upload.h"
#include "update/telemetry.h"
#include "voice/blas_library.h"

namespace tv::app {

namespace fs = std::filesystem;

namespace {

struct StartupJob {
  const std::function<void()>* fn;
  bool ok = false;
};

void* startup_thread_main(void* arg) {
  auto* job = static_cast<StartupJob*>(arg);
  set_current_thread_name("app-context");
  try {
    (*job->fn)();
    job->ok = true;
  } catch (...) {
    job->ok = false;
  }
  return nullptr;
}

bool is_our_link(const std::string& arg) {
  constexpr std::string_view kScheme = "talvoruna:";
  if (arg.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = arg[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

}  // namespace

bool run_on_startup_thread(const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, kStartupStackBytes);
  StartupJob job{&fn};
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, startup_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  pthread_join(thread, nullptr);
  return job.ok;
}

int run_program(const std::vector<std::string>& args, ProgramParts parts) {
  // 1-2. The plug-ins, single instance first.
  LaunchInfo self;
  self.args.assign(args.begin() + (args.empty() ? 0 : 1), args.end());
  std::error_code ec;
  self.cwd = fs::current_path(ec).string();
  std::unique_ptr<SingleInstance> instance;
  bool handed_over = false;
  std::vector<Plugin> plugins;
  plugins.push_back({"single-instance", [&]() -> Status {
                       fs::path dir;
                       if (parts.single_instance_dir) {
                         dir = *parts.single_instance_dir;
                       } else {
                         TV_ASSIGN_OR_RETURN(auto d, single_instance_dir());
                         dir = d;
                       }
                       SingleInstanceOptions options;
                       options.dir = dir;
                       TV_ASSIGN_OR_RETURN(auto r, SingleInstance::acquire(options, self));
                       instance = std::move(r);
                       handed_over = !instance;
                       return {};
                     }});
  for (auto& p : parts.more_plugins) plugins.push_back(std::move(p));

  const std::shared_ptr<ExitPath> exit = required(parts.exit, "the exit path");
  const std::shared_ptr<AppHandle> handle = required(parts.handle, "the application handle");
  // A restart into an installed update lets the single-instance socket go
  // first, from whichever thread installed it.
  auto instance_mu = std::make_shared<std::mutex>();
  exit->set_release_before_restart([&instance, instance_mu] {
    std::lock_guard lock(*instance_mu);
    instance.reset();
  });

  // 3. Managed state.
  auto state = std::make_shared<bridge::ManagedState>();
  if (parts.manage_state) parts.manage_state(*state);

  // 4. The subsystems and the page-command handler over their commands.
  // The pool outlives the subsystems and the dispatcher built after it.
  TaskPool* pool = required(parts.pool, "the task pool");
  const std::shared_ptr<MainRunner> main = required(parts.main, "the main-thread runner");
  auto page_events = required(parts.page_events, "the page events");
  bridge::CommandRegistry registry;
  SubsystemSet subsystems(parts.make_subsystems ? parts.make_subsystems() : SubsystemList{});
  subsystems.register_all(registry);
  bridge::CommandDispatcher dispatcher({&registry, pool, state, page_events, main.get()});

  // 6. The application context, on the 8 MiB start-up thread.
  Result<AppContext> context = err("the start-up thread did not run");
  bool ran = run_on_startup_thread([&] {
    context =
        parts.build_app_context ? parts.build_app_context() : Result<AppContext>(AppContext{});
  });
  if (!ran || !context) {
    std::fprintf(stderr, "Talvoruna could not build its application context: %s\n",
                 ran ? context.error().c_str() : "the start-up thread failed");
    return kBuildFailureExit;
  }

  // 7. Build: the plug-ins initialise in registration order, then the host.
  for (auto& p : plugins) {
    if (!p.init) continue;
    if (auto st = p.init(); !st) {
      std::fprintf(stderr, "Error while building Talvoruna: %s: %s\n", p.name.c_str(),
                   st.error().c_str());
      return kBuildFailureExit;
    }
    if (handed_over) return 0;  // the running instance has our arguments
  }
  auto host = parts.make_host ? parts.make_host() : nullptr;
  Status built = host ? host->build(*context) : Status(err("no window host"));
  if (!built) {
    std::fprintf(stderr, "Error while building Talvoruna: %s\n", built.error().c_str());
    return kBuildFailureExit;
  }
  handle->set_window_host(host->window_host());
  if (auto* windows = host->window_host()) page_events->attach(windows->page_events());
  host->set_invoke_handler(dispatcher.handler());
  AppHost* host_ptr = host.get();
  // The exit path stops the subsystems, newest first, on the main thread
  // while the loop still runs, then ends the loop.
  exit->set_requester([host_ptr, &subsystems, main](int code) {
    main->run_or_post([host_ptr, &subsystems, code] {
      subsystems.stop_all();
      host_ptr->quit(code);
    });
  });
  if (instance) {
    auto on_second = parts.on_second_instance;
    auto early = parts.take_hand_over_early;
    instance->listen([on_second, early, main](LaunchInfo launch) {
      if (early && early(launch)) return;
      main->post([on_second, launch = std::move(launch)]() mutable {
        if (on_second) on_second(std::move(launch));
      });
    });
  }

  // 9. The loop; setup runs once when it is up. On the exit event the exit
  // hook runs, once.
  int code = host->run([&] {
    if (parts.startup) {
      parts.startup([&subsystems] { subsystems.start_all(); });
      return;
    }
    subsystems.start_all();
    if (parts.setup) parts.setup();
  });
  // A loop ended another way (the session) still stops them, in order.
  subsystems.stop_all();
  exit->run_steps();
  exit->set_requester(nullptr);
  exit->set_release_before_restart(nullptr);
  {
    std::lock_guard lock(*instance_mu);
    instance.reset();
  }
  page_events->detach();
  handle->set_window_host(nullptr);
  return code;
}

std::vector<std::string> launch_links_in(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (is_our_link(args[i])) links.push_back(args[i]);
  }
  return links;
}

port::OperationHandler program_operations(
    std::shared_ptr<const std::vector<std::string>> launch_links) {
  return program_operations([launch_links]() -> std::optional<std::vector<std::string>> {
    if (!launch_links || launch_links->empty()) return std::nullopt;
    return *launch_links;
  });
}

port::OperationHandler program_operations(
    std::function<std::optional<std::vector<std::string>>()> current_links) {
  return [current_links](const std::string&, const std::string& op, const std::string&,
                         port::InvokeReply reply) {
    if (op == "deep_link:get_current") {
      auto links = current_links ? current_links() : std::nullopt;
      if (!links || links->empty()) return reply(std::string("null"));
      return reply(nlohmann::json(*links).dump());
    }
    reply(err(op + " is not available"));
  };
}

Result<AppContext> build_app_context() {
  const AppConfig& config = app_config();
  AppContext c;
  c.identifier = config.identifier;
  if (!config.deep_link_schemes.empty()) c.link_scheme = config.deep_link_schemes.front();
  c.config = &config;
  return c;
}

namespace {

// The background work as the program has it: the previous run's report,
// the subsystems, the log upload, the cloud-audio loop and the launch's
// update check.
class ProgramBackgroundWork final : public BackgroundWork {
 public:
  ProgramBackgroundWork(AppFolders folders, std::optional<fs::path> profile,
                        std::shared_ptr<update::LogUpload> log_upload)
      : folders_(std::move(folders)),
        profile_(std::move(profile)),
        log_upload_(required(std::move(log_upload), "the log upload")) {}
  void report_previous_run() override { app::report_previous_run(folders_, profile_); }
  void start_subsystems() override {
    if (start_) start_();
  }
  void start_log_upload() override { log_upload_->start(); }
  void start_cloud_audio() override { start_cloud_audio_->raise(); }
  void start_update_check() override { start_update_check_->raise(); }
  std::function<void()> start_;
  // Heard by the cloud and update subsystems, which connect to them when
  // they are built.
  std::shared_ptr<Signal<>> start_cloud_audio_ = std::make_shared<Signal<>>();
  std::shared_ptr<Signal<>> start_update_check_ = std::make_shared<Signal<>>();

 private:
  AppFolders folders_;
  std::optional<fs::path> profile_;
  std::shared_ptr<update::LogUpload> log_upload_;
};

// What a telemetry event reads when its thread runs: the stored token, the
// settings and the system's version.
update::TelemetrySources telemetry_sources(std::shared_ptr<SettingsService> settings,
                                           std::shared_ptr<port::Ports> ports) {
  update::TelemetrySources sources;
  sources.load_auth_token = [ports] { return load_auth_token(*ports); };
  sources.api_url = [settings] { return settings->load().api_url; };
  sources.app_mode = [settings] { return settings->load().app_mode; };
  sources.os_version = [] { return os_version(); };
  return sources;
}

// The diagnostic log upload over the program's settings, token and files.
std::shared_ptr<update::LogUpload> program_log_upload(const AppFolders& folders,
                                                      const std::optional<fs::path>& profile,
                                                      std::shared_ptr<SettingsService> settings,
                                                      std::shared_ptr<port::Ports> ports) {
  update::LogUploadParts p;
  p.clock = &real_clock();
  p.api_url = [settings] { return settings->load().api_url; };
  p.load_auth_token = [ports] { return load_auth_token(*ports); };
  p.log_file = log_dir(folders) / kLogFileName;
  p.state_folder = folders.app_folder();
  if (profile) p.profile = text::lossy_utf8(profile->string());
  p.os_version = [] { return os_version(); };
  p.log = [](std::string_view line) { append_log_line(line); };
  return std::make_shared<update::LogUpload>(std::move(p));
}

// Writes `text` to stdout; the exit code of the process (1 when stdout
// could not take it, as a closed pipe).
int print_command_line_answer(const std::string& text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  return std::fflush(stdout) == 0 && written ? 0 : 1;
}

// GStreamer's plug-in registry (of the web view's processes, which inherit
// this environment) under the program's cache folder, unless the user named
// one. Only while the process has a single thread.
void keep_media_registry_in(const AppFolders& folders) {
  const auto cache = folders.app_cache_dir();
  if (!cache || std::getenv("GST_REGISTRY")) return;
  const std::string registry = (*cache / "gstreamer-1.0" / "registry.bin").string();
  ::setenv("GST_REGISTRY", registry.c_str(), 0);
}

}  // namespace

int run_app(int argc, char** argv) {
  // `--version` and `--help` answer before anything starts or is written.
  switch (read_command_line(std::vector<std::string>(argv, argv + argc))) {
    case CommandLineAnswer::Version:
      return print_command_line_answer(version_text());
    case CommandLineAnswer::Help:
      return print_command_line_answer(usage_text());
    case CommandLineAnswer::Start:
      break;
  }
  // A desktop key binding's start: its link goes to the running instance
  // at once, before anything else is set up, and this start ends.
  if (auto code = hand_over_binding_start(std::vector<std::string>(argv + 1, argv + argc)))
    return *code;
  // While this is the only thread: the math library is opened with no pool
  // of its own (the speaker model's evaluator multiplies on its worker).
  voice::engine::open_blas_without_threads();
  // Before anything holds a secret: no core file of this process, ever.
  disable_core_dumps();
  // The per-user folders, once; then the log file in them, before anything
  // logs or asks.
  const AppFolders folders = app_folders_from(*port::system_known_folders());
  // Still the only thread: the media library of the web view's processes
  // keeps its registry in the program's cache folder too.
  keep_media_registry_in(folders);
  install_log_file_sink(folders);
  // The program's task pool for commands and background loops. Declared
  // first, so it ends last: after the loop, the subsystems' stop, the exit
  // steps and everything else built here.
  // Two workers to begin with: it adds one whenever a task finds them all
  // busy, so threads (each with its stack and allocator arena) are made as
  // the work needs them, not one per core at start.
  TaskPool pool("tv-task", 2);
  // Its stop is the program's: at quit it cancels every request still
  // waiting on a peer, so the pool's shutdown never waits on the network.
  http::set_program_stop(pool.stop_token());
  // The main thread's runner: this thread runs the window loop, and every
  // part that must reach it from another thread is handed this, as the pool.
  const std::shared_ptr<MainRunner> main = port::make_gtk_main_runner();
  // The one set of desktop ports of the run, and the notifications shown
  // through them.
  auto ports = std::make_shared<port::Ports>(port::native::system_port_makers());
  auto notifications = std::make_shared<Notifications>(ports);
  std::vector<std::string> args(argv, argv + argc);
  // The window host, once built, for the parts outside page calls.
  auto handle = std::make_shared<AppHandle>();
  // The desktop's key bindings: the dictation key and the shortcuts fired
  // by a compositor that lets no program watch the keys. On a Wayland
  // session the X11 hook (XWayland) adds what it sees, when it can start.
  const bool wayland =
      port::native::current_desktop_session() == port::native::DesktopSession::Wayland;
  auto bindings = std::make_shared<CompositorBindings>(
      [handle]() -> port::GlobalShortcuts* { return handle->window_host(); }, main,
      [](std::string_view line) { append_log_line(line); });
  // Where the desktop portal offers global shortcuts, a session of the
  // program's shortcuts, pressed and let go as the bindings are. Begun with
  // the dictation key's listener, so only the running instance asks the
  // desktop (a second start that hands a link over never does).
  struct PortalSlot {
    std::mutex mu;
    std::unique_ptr<port::native::PortalGlobalShortcuts> portal;
  };
  auto portal_slot = std::make_shared<PortalSlot>();
  auto start_shortcuts_portal = [wayland, bindings, portal_slot] {
    if (!wayland) return;
    std::lock_guard lock(portal_slot->mu);
    if (portal_slot->portal) return;
    port::native::PortalGlobalShortcuts::Options portal;
    portal.shortcuts = {
        {"dictation", "Hold to dictate", "CTRL+LOGO+space"},
        {"mode-switch", "Switch the dictation mode", "LOGO+slash"},
        {"dashboard", "Open the dashboard", "CTRL+ALT+d"},
        {"answer-short", "Answer during a call", "LOGO+Return"},
        {"answer-deep", "Answer in depth during a call", "LOGO+SHIFT+Return"},
        {"shortcut", "The dictation shortcut", ""},
    };
    portal.on_event = [bindings](const std::string& id, bool pressed) {
      (void)bindings->take_portal_event(id, pressed);
    };
    portal.on_bound = [bindings](const std::string& id) { bindings->note_portal_bound(id); };
    portal.log = [](std::string_view line) { append_log_line(line); };
    portal_slot->portal = port::native::PortalGlobalShortcuts::start(std::move(portal));
  };
  ProgramParts parts;
  parts.pool = &pool;
  parts.main = main;
  // The one exit path: the host's session end, the pages' exit and restart,
  // the menu's quit and the accessibility fix's restart all go through it.
  auto exit = std::make_shared<ExitPath>();
  parts.exit = exit;
  parts.handle = handle;
  // The one settings service, handed to every part that reads or writes
  // the settings file.
  auto settings = std::make_shared<SettingsService>(folders.config_dir());
  // The user's profile folder: masked in uploaded log lines, and where the
  // crash reports are looked for.
  const std::optional<fs::path> profile = port::system_known_folders()->profile();
  auto log_upload = program_log_upload(folders, profile, settings, ports);
  // The telemetry events of dictation and of the pages.
  auto telemetry = std::make_shared<update::Telemetry>(telemetry_sources(settings, ports));
  // The shell's start-up services; the deep-link facility keeps the links
  // this run was started with.
  auto background = std::make_shared<ProgramBackgroundWork>(folders, profile, log_upload);
  // The one page-event sink, before the host: the host's own is attached
  // to it when the host is built; events before that are dropped.
  auto page_events = std::make_shared<port::PageEventHub>();
  parts.page_events = page_events;
  // The windows, the call engine and dictation as the shell reaches them;
  // connected when the subsystems are built, before the loop runs.
  auto windows = std::make_shared<ProgramWindows>(ports);
  auto live_calls = std::make_shared<ProgramLiveCalls>();
  StartupShell::Parts shell_parts;
  shell_parts.settings = settings;
  shell_parts.background = background;
  shell_parts.windows = windows;
  shell_parts.calls = live_calls;
  shell_parts.emit = page_emit_all(page_events);
  shell_parts.notify = notify_through(notifications);
  shell_parts.dictation_busy = [windows] {
    auto* d = windows->dictation();
    return d && (d->flags()->recording_active.load() || d->flags()->transcribing_active.load());
  };
  shell_parts.launch_links = launch_links_in(args);
  shell_parts.pool = &pool;
  shell_parts.main = main;
  // The sign-ins the account subsystem begins and the auth link claims.
  auto sign_ins = std::make_shared<PendingSignIns>();
  shell_parts.sign_ins = sign_ins;
  shell_parts.store_token = [ports, folders](std::string_view token) {
    return store_auth_token(*ports, folders.config_dir(), token);
  };
  StartupSequence::Parts& seq = shell_parts.sequence;
  seq.after_delay = main_after_delay(make_real_shell_timers(pool, main));
  seq.run_fresh_start_migration = [folders, settings, ports] {
    run_fresh_start_migration(folders, *settings, *ports);
  };
  seq.apply_launch_at_login = [folders](bool on) { apply_launch_at_login(folders, on); };
  seq.log_launch_line = [settings, ports] {
    log_launch_line(*settings, *ports, port::native::desktop_facilities_now());
  };
  seq.mark_application_ready = [notifications] { notifications->mark_application_ready(); };
  seq.on_float_icon_clicked = [windows] {
    if (auto* d = windows->dictation())
      d->route_press(dictation::PressKind{}, dictation::PressSource::FloatIcon);
  };
  seq.register_global_shortcuts = [windows, handle, bindings]() -> Status {
    auto* d = windows->dictation();
    auto* host = handle->window_host();
    if (!d || !host) return err("dictation is not running");
    return d->register_global_shortcuts(bindings->shortcuts());
  };
  seq.start_dictation_key_listener = [windows] {
    if (auto* d = windows->dictation()) d->start();
  };
  seq.listen_page_events =
      [handle](std::function<void(const std::string&, const std::string&)> fn) {
        if (auto* host = handle->window_host()) {
          host->set_page_event_handler(
              [fn](const port::PageEmitted& e) { fn(e.event, e.payload_json); });
        }
      };
  auto shell = std::make_shared<StartupShell>(std::move(shell_parts));
  WindowAppHostOptions host_options;
  host_options.exit = exit;
  host_options.folders = folders;
  host_options.main = main;
  // The updater, once: the checks, the pages' operations and the exit hook
  // share its installer and the slot of a waiting update.
  auto updates = program_update_services(folders, running_executable_path());
  auto page_updater = std::make_shared<update::PageUpdater>(
      updates->updaters, updates->installer, page_events,
      [&pool](std::function<void()> fn) { pool.post(std::move(fn)); }, pool.stop_token());
  host_options.operations = with_page_updater(
      page_updater, program_operations([shell] { return shell->links().current(); }));
  parts.make_host = [host_options] { return make_window_app_host(host_options); };
  // On the 8 MiB start-up thread: the configuration (windows, tray, icons
  // decoded from the embedded files) is built there, once, for the process.
  parts.build_app_context = [] { return build_app_context(); };
  // The reactions to the settings' saves live as long as the program's
  // parts.
  auto settings_reactions = std::make_shared<SettingsSubscription>();
  // Raised by a finished call and by the settings; the loop waits on it.
  auto cloud_wake = std::make_shared<WakeSignal>();
  parts.make_subsystems = [bindings, wayland, start_shortcuts_portal, shell, windows, live_calls,
                           settings, settings_reactions, sign_ins, exit, handle, &pool, main,
                           page_events, folders, ports, notifications, updates, log_upload,
                           telemetry, cloud_wake, background] {
    ProgramServices services;
    services.settings = settings;
    services.pool = &pool;
    services.main = main;
    services.exit = exit;
    services.host = window_host_getter(handle);
    services.sign_ins = sign_ins;
    services.folders = folders;
    services.page_events = page_events;
    services.ports = ports;
    services.notifications = notifications;
    services.history = std::make_shared<HistoryService>(history_folder(folders), real_clock(),
                                                        [settings] { return settings->load(); });
    services.startup = shell;
    services.windows = windows;
    services.live_calls = live_calls;
    services.make_key_hook = [bindings, wayland, start_shortcuts_portal] {
      start_shortcuts_portal();
      return bindings->key_hook(port::native::make_x11_key_hook(), wayland);
    };
    services.shortcuts = [bindings]() -> port::GlobalShortcuts* { return &bindings->shortcuts(); };
    // On X11 the key hook hears the held keys everywhere; on Wayland only a
    // route that has shown itself does (XWayland hears them only while one
    // of its windows has the focus).
    services.hold_key_seen = [bindings, wayland] {
      return !wayland || bindings->hold_route_seen();
    };
    services.clock = &real_clock();
    services.updates = updates;
    services.telemetry = telemetry;
    services.voices = make_program_voice_service();
    services.cloud_audio_wake = cloud_wake;
    services.start_cloud_audio = background->start_cloud_audio_;
    services.start_update_check = background->start_update_check_;
    *settings_reactions = connect_subsystem_reactions(*settings, services.history, folders,
                                                      [cloud_wake] { cloud_wake->notify(); });
    SubsystemList list = make_program_subsystems(std::move(services));
    // The start-up sequence starts the log upload; it ends with the others.
    list.push_back(std::make_unique<update::LogUploadSubsystem>(log_upload));
    return list;
  };
  parts.startup = [shell, background](const std::function<void()>& start_subsystems) {
    background->start_ = start_subsystems;
    shell->sequence().run();
  };
  parts.on_second_instance = [shell](LaunchInfo launch) { shell->on_second_instance(launch); };
  parts.take_hand_over_early = [bindings](const LaunchInfo& launch) {
    return bindings->take(launch);
  };
  // The plug-ins after single instance, in registration order. The window
  // host serves shell (open_url, the pages' opener), process (exit and
  // restart through the exit path, and the pages' process operations) and
  // dialog (pick_file, save_file through the window host); the deep-link
  // facility is the start-up shell's; the updater and notification plug-ins
  // get their steps from their subsystems.
  for (const char* name : {"shell", "deep-link", "process", "updater", "notification", "dialog"}) {
    parts.more_plugins.push_back({name, nullptr});
  }
  // The exit hook removes the running marker; the update subsystem adds the
  // install of a waiting update before it.
  exit->set_steps({nullptr, [folders] {
                     if (auto dir = folders.config_dir()) clear_running_marker(*dir);
                   }});
  return run_program(args, std::move(parts));
}

}  // namespace tv::app
