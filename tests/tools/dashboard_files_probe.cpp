// The dashboard's file transcription card and the recordings kept on this
// computer, as a browser test sees them: the real pages served on
// 127.0.0.1 by the browser page host over the program's settings, account,
// history, recording and file transcription commands, with the fake service
// answering at the build's loopback staging address (the pages send the
// sign-in token only to the program's own service bases). The upload is
// held back a little at each progress step, so a 10 MiB file takes a few
// seconds, as over a real network, and the service then takes 1.5 s to
// answer. The probe's own commands: "drop_files" {paths} drops files on the
// dashboard window as the desktop host reports a drop; "app_log_lines"
// answers the lines the pages asked to log.
// Prints "BASE http://127.0.0.1:PORT" and "TOKEN T", then serves until a
// line arrives on stdin. Prints "FAIL trusted port" when another program
// holds the staging address.
//
// Usage: dashboard_files_probe CONFIG_DIR
#include <filesystem>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "account/account_command_wiring.h"
#include "account/sign_in.h"
#include "account/token_store.h"
#include "bridge/command_dispatch.h"
#include "bridge/page_events.h"
#include "build_config.h"
#include "call/recording_command_wiring.h"
#include "call/recording_commands.h"
#include "cloud/file_transcription.h"
#include "config/settings_command_wiring.h"
#include "config/settings_store.h"
#include "fake_service/fake_service.h"
#include "history/history_command_wiring.h"
#include "history/history_service.h"
#include "port/testing/browser_page_host.h"
#include "port/testing/fake_credential_store.h"
#include "runtime/clock.h"
#include "runtime/task_pool.h"
#include "support/browser_probe.h"
#include "support/desktop_ports.h"
#include "support/probe_start.h"

namespace {

using nlohmann::json;
using tv::testing::FakeReply;

// Reveals nothing: the probe has no file manager.
class NoExplorer final : public tv::call::FileExplorer {
 public:
  tv::Status reveal(const std::filesystem::path&) override { return tv::err("No file manager here"); }
  tv::Status open_folder(const std::filesystem::path&) override {
    return tv::err("No file manager here");
  }
};

}  // namespace

int main(int argc, char** argv) {
  const auto dir = tv::test::start_probe(argc, argv, 1, "dashboard_files_probe CONFIG_DIR");
  if (!dir) return 2;
  const std::filesystem::path config_dir = *dir;
  std::filesystem::create_directories(config_dir);

  auto service = tv::test::start_staging_service();
  if (!service) return 3;
  service->on("GET", "/api/auth/me",
              FakeReply::json(200, R"({"success":true,"data":{"email":"jane.doe42@example.com",)"
                                   R"("subscriptionPlan":"pro","displayName":""}})"));
  service->on("GET", "/api/announcements", FakeReply::json(200, R"({"data":[]})"));
  FakeReply transcript = FakeReply::json(
      200, json{{"success", true},
                {"data",
                 {{"transcript",
                   "Welcome to the planning call. We go through the launch first.\n\nThen the "
                   "budget. Questions come last."},
                  {"duration", 754}}}}
               .dump());
  transcript.delay = std::chrono::milliseconds(1500);
  service->on("POST", "/api/transcribe", transcript);

  auto settings = std::make_shared<tv::SettingsService>(config_dir);
  tv::Settings s = tv::default_settings();
  s.api_url = std::string(tv::build::kStagingApiBase);
  s.cloud_audio = true;
  if (!settings->save(s).ok()) return 1;

  auto host = tv::test::start_browser_host(config_dir, "dashboard_files_probe");
  if (!host) return 1;
  auto events = host->page_events();

  auto ports =
      tv::testing::ports_with_credentials(std::make_shared<tv::port::FakeCredentialStore>());
  auto history = std::make_shared<tv::HistoryService>(config_dir / "history", tv::real_clock(),
                                                      [settings] { return settings->load(); });
  auto recordings = std::make_shared<tv::call::RecordingCommands>(config_dir / "recordings",
                                                                  std::make_shared<NoExplorer>());
  auto jobs = std::make_shared<tv::cloud::FileTranscriptions>(tv::cloud::FileTranscriptionParts{
      [ports] { return tv::load_auth_token(*ports); },
      [settings] { return settings->load(); },
      [events](const tv::cloud::UploadProgress& p) {
        tv::bridge::emit_to(events, "dashboard", tv::cloud::kUploadProgressEvent, p);
        // The upload waits here between its pieces.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
      },
      [](std::string_view line) { std::cerr << line << "\n"; },
      &tv::real_clock(),
      std::chrono::seconds(15),
      std::nullopt,
  });

  tv::TaskPool pool("probe-task", 3);
  tv::bridge::CommandRegistry registry;
  tv::SettingsSubsystem(settings).register_commands(registry);
  tv::AccountSubsystem(settings, std::make_shared<tv::PendingSignIns>(), ports)
      .register_commands(registry);
  tv::HistorySubsystem(history).register_commands(registry);
  tv::call::register_recording_commands(
      registry, recordings, {}, [](std::string_view line) { std::cerr << line << "\n"; });
  // Its commands call it: it lives as long as the probe serves.
  tv::cloud::FileTranscriptionSubsystem files(
      jobs, history, recordings, events, [] { return nullptr; }, host->main_runner());
  files.register_commands(registry);
  tv::bridge::CommandDispatcher dispatcher(
      {&registry, &pool, nullptr, events, host->main_runner().get()});
  auto table = dispatcher.handler();

  std::mutex log_mu;
  json log_lines = json::array();
  tv::port::testing::BrowserPageHost* raw_host = host.get();
  host->set_invoke_handler(
      [&, table, raw_host](tv::port::InvokeRequest req, tv::port::InvokeReply reply) mutable {
        const auto args = json::parse(req.args_json);
        if (req.command == "app_log_cmd") {
          std::lock_guard lock(log_mu);
          log_lines.push_back(args.value("message", ""));
          return reply(std::string("null"));
        }
        if (tv::bridge::find_command(req.command)) return table(std::move(req), std::move(reply));
        if (req.command == "drop_files") {
          raw_host->drop_files("dashboard", args.value("paths", std::vector<std::string>{}), 200,
                               300);
          return reply(std::string("null"));
        }
        if (req.command == "app_log_lines") {
          std::lock_guard lock(log_mu);
          return reply(log_lines.dump());
        }
        reply(tv::err(tv::ErrorCode::UnknownCommand, "Command " + req.command + " not found"));
      });

  tv::test::say_address(*host);
  tv::test::wait_for_line();
  return 0;
}
