// The home page and the guided tour as a browser test sees them: the real
// pages served on 127.0.0.1 by the browser page host over the program's
// settings, account, history, recordings, saved-call and shell commands, and
// the shell's windows (the tour card among them) on a window host in memory
// whose page role is the browser host, so what the back-end sends to
// `float` reaches the browser's float page. The fake service answers at the
// build's loopback staging address: the account, the announcements (none)
// and the saved calls, of which "rec-interview" has a title.
//
// Before serving it prepares a history of three dictations and one
// transcribed file, and five recordings (an interview, two meetings and two
// short calls), all at times counted back from now, and places the floating
// button in the right half of a 1920 x 1080 monitor. Probe commands besides
// the table's: "probe_tour_log" answers the "[tour] ..." log lines so far,
// "probe_tour_window" answers the tour window's frame and visibility (null
// once it is closed); "probe_app_mode" {mode} writes the app mode to the
// settings and tells the pages with "mode-changed", as the shell's switch
// ends (the switch itself, with its windows, is not part of this probe).
// The journal the home page's card reads is empty.
// Prints "BASE http://127.0.0.1:PORT" and "TOKEN T", then serves until a
// line arrives on stdin. Prints "FAIL trusted port" when another program
// holds the staging address.
//
// Usage: home_tour_probe CONFIG_DIR
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "account/account_command_wiring.h"
#include "account/sign_in.h"
#include "assistant/saved_call_commands.h"
#include "bridge/command_dispatch.h"
#include "build_config.h"
#include "call/recording_command_wiring.h"
#include "call/recording_commands.h"
#include "call/recording_files.h"
#include "config/settings_command_wiring.h"
#include "config/settings_store.h"
#include "fake_service/fake_service.h"
#include "history/history_command_wiring.h"
#include "history/history_file.h"
#include "history/history_service.h"
#include "history/history_store.h"
#include "port/testing/fake_credential_store.h"
#include "port/testing/fake_window_host.h"
#include "runtime/task_pool.h"
#include "shell/exit_hook.h"
#include "shell/shell_events.h"
#include "support/browser_probe.h"
#include "support/desktop_ports.h"
#include "support/log_capture.h"
#include "support/probe_start.h"
#include "windows/float_drag.h"
#include "windows/shell_commands.h"
#include "windows/shell_windows.h"

namespace {

using nlohmann::json;
using tv::testing::FakeReply;

std::int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

tv::HistoryEntry dictation(std::string id, std::int64_t ago, std::string text) {
  tv::HistoryEntry e;
  e.id = std::move(id);
  e.timestamp = std::to_string(now_secs() - ago);
  e.text = std::move(text);
  e.duration_secs = 6;
  e.language = "en";
  return e;
}

bool write_recording(const std::filesystem::path& recordings, std::string id, std::string mode,
                     std::int64_t ago, std::uint64_t secs) {
  tv::RecordingMeta meta;
  meta.id = id;
  meta.mode = std::move(mode);
  meta.started_at_ms = static_cast<std::uint64_t>(now_secs() - ago) * 1000;
  meta.duration_secs = secs;
  meta.status = "ready";
  const auto folder = recordings / id;
  std::filesystem::create_directories(folder);
  return tv::call::write_recording_meta(folder, meta).ok();
}

}  // namespace

int main(int argc, char** argv) {
  const auto dir = tv::test::start_probe(argc, argv, 1, "home_tour_probe CONFIG_DIR");
  if (!dir) return 2;
  const std::filesystem::path config_dir = *dir;
  std::filesystem::create_directories(config_dir);
  const tv::AppFolders folders(config_dir.parent_path(), config_dir.parent_path());
  tv::testing::LogCapture log;

  auto service = tv::test::start_staging_service();
  if (!service) return 3;
  service->on("GET", "/api/auth/me",
              FakeReply::json(200, R"({"success":true,"data":{"email":"jane.doe42@example.com",)"
                                   R"("subscriptionPlan":"pro","displayName":"Jane Doe"}})"));
  service->on("GET", "/api/announcements", FakeReply::json(200, R"({"data":[]})"));
  // The journal, asked from the page host's origin (another port of 127.0.0.1).
  service->otherwise([](const tv::testing::RecordedRequest& r) {
    FakeReply reply = r.method == "GET" && r.path == "/api/journal"
                          ? FakeReply::json(200, R"({"data":{"pages":[],"now":1000}})")
                          : FakeReply::json(r.method == "OPTIONS" ? 204 : 404, "");
    reply.headers.emplace_back("Access-Control-Allow-Origin", "*");
    reply.headers.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type");
    reply.headers.emplace_back("Access-Control-Allow-Methods", "GET, PUT, DELETE");
    return reply;
  });
  service->on("GET", "/api/interview/records",
              FakeReply::json(200, R"({"data":{"records":[{"id":"rec-interview",)"
                                   R"("title":"Acme backend screen","shared":false}]}})"));

  auto settings = std::make_shared<tv::SettingsService>(config_dir);
  tv::Settings s = tv::default_settings();
  s.api_url = std::string(tv::build::kStagingApiBase);
  if (!settings->save(s).ok()) return 1;

  // The prepared history, oldest first as the file keeps it.
  const std::vector<tv::HistoryEntry> entries = {
      dictation("old-note", 4 * 86400, "Pick up the dry cleaning on the way home"),
      [] {
        auto e = dictation("board-file", 26 * 3600, "Minutes of the board meeting.");
        e.source = "upload";
        e.file_name = "board-meeting-recording-march.m4a";
        e.duration_secs = 1830;
        return e;
      }(),
      dictation("budget", 50 * 60,
                "Send the budget to Maria by Friday and ask her whether the numbers for the "
                "second quarter include the new office in Lisbon, because the last draft did "
                "not and the board will ask about it first"),
      dictation("standup", 5 * 60, "Standup moved to ten tomorrow"),
  };
  const auto history_folder = tv::history_folder(folders);
  if (!tv::save_history_file(tv::history_file_in(history_folder), entries).ok()) return 1;
  const auto recordings = tv::call::recordings_dir(folders);
  if (!recordings || !write_recording(*recordings, "rec-interview", "coding", 30 * 60, 1500) ||
      !write_recording(*recordings, "rec-meeting", "meeting", 28 * 3600, 3600) ||
      !write_recording(*recordings, "rec-short", "sales", 3 * 86400, 20) ||
      !write_recording(*recordings, "rec-tiny", "interview", 5 * 86400, 45) ||
      !write_recording(*recordings, "rec-oldest", "meeting", 6 * 86400, 600))
    return 1;

  // The windows in memory: the floating button in the monitor's right half.
  tv::port::testing::FakeWindowHost windows;
  windows.set_monitors({{"screen", {0, 0}, {1920, 1080}, 1.0}});
  tv::port::WindowSpec float_spec;
  float_spec.label = "float";
  float_spec.size = {64, 96};
  if (!windows.create_window(float_spec)) return 1;
  windows.window("float")->position = {1800, 500};

  auto host = tv::test::start_browser_host(config_dir, "home_tour_probe");
  if (!host) return 1;
  auto events = host->page_events();

  auto ports =
      tv::testing::ports_with_credentials(std::make_shared<tv::port::FakeCredentialStore>());
  tv::TaskPool pool("probe-task", 3);
  auto history = std::make_shared<tv::HistoryService>(history_folder, tv::real_clock(),
                                                      [settings] { return settings->load(); });
  auto recording_commands = std::make_shared<tv::call::RecordingCommands>(
      recordings, tv::call::desktop_file_explorer(ports));
  const tv::assistant::ServiceAccess access{
      []() -> tv::Result<tv::SecretText> { return tv::SecretText("tok-home"); },
      [base = service->base_url()] { return base; }};

  tv::app::ShellWindowsHooks hooks;
  hooks.foreground =
      tv::app::ForegroundFacts{[] { return false; }, [](std::chrono::nanoseconds) { return false; },
                               [] { return std::string("probe"); }};
  // The page host's thread is the main one: the pages' main-thread
  // commands and the shell's timers run there.
  const std::shared_ptr<tv::MainRunner> page_main = host->main_runner();
  hooks.timers = tv::app::make_real_shell_timers(pool, page_main);
  auto* pages = host.get();
  auto shell_windows = std::make_unique<tv::app::ShellWindowsSubsystem>(
      [&windows, pages, page_main]() -> std::optional<tv::app::ShellWindows::Host> {
        return tv::app::ShellWindows::Host{windows, windows, windows, windows,
                                           windows, windows, *pages,  *page_main};
      },
      std::move(hooks));

  tv::bridge::CommandRegistry registry;
  tv::SettingsSubsystem(settings).register_commands(registry);
  tv::AccountSubsystem(settings, std::make_shared<tv::PendingSignIns>(), ports)
      .register_commands(registry);
  tv::HistorySubsystem history_commands(history, events, nullptr);
  history_commands.register_commands(registry);
  tv::call::RecordingsSubsystem recording_subsystem(
      recordings, tv::real_clock(), recording_commands, [] { return std::nullopt; },
      [](const std::string&) {}, [](const std::string&) {});
  recording_subsystem.register_commands(registry);
  tv::assistant::SavedCallsSubsystem(
      std::make_shared<tv::assistant::SavedCallRecords>(access),
      std::make_shared<tv::assistant::CallChat>(
          tv::assistant::CallChatParts{access, &tv::real_clock(), [](std::string_view) {}, {}}))
      .register_commands(registry);
  tv::app::ShellSubsystem(std::make_shared<tv::app::FloatDrag>(),
                          std::make_shared<tv::app::ExitPath>(), folders)
      .register_commands(registry);
  shell_windows->register_commands(registry);
  tv::bridge::CommandDispatcher dispatcher({&registry, &pool, nullptr, events, page_main.get()});
  auto table = dispatcher.handler();

  host->set_invoke_handler(
      [&, table](tv::port::InvokeRequest req, tv::port::InvokeReply reply) mutable {
        if (req.command == "probe_tour_log") return reply(json(log.lines("[tour]")).dump());
        if (req.command == "probe_tour_window") {
          auto* w = windows.window("tour");
          if (!w) return reply(std::string("null"));
          return reply(json{
              {"x", w->position.x},
              {"y", w->position.y},
              {"width", w->size.width},
              {"height", w->size.height},
              {"visible",
               w->visible}}.dump());
        }
        if (req.command == "probe_app_mode") {
          const std::string mode = json::parse(req.args_json).value("mode", "stt");
          tv::Settings now = settings->load();
          now.app_mode = mode;
          if (auto saved = settings->save(now); !saved) return reply(saved.error());
          tv::bridge::emit_all(events, tv::app::kModeChangedEvent, mode);
          return reply(std::string("null"));
        }
        table(std::move(req), std::move(reply));
      });

  tv::test::say_address(*host);
  tv::test::wait_for_line();
  pool.shutdown();
  return 0;
}
