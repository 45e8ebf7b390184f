// The calls page as a browser test sees it: the real pages served on
// 127.0.0.1 by the browser page host over the program's recording,
// saved-call, settings and account commands, with a fake service on port 0.
// The recordings folder holds two calls the probe writes itself:
//   rec-a  a 20 s stereo WAV it generates (a tone that changes every 5 s),
//          whose saved record has four lines at 0, 5, 10 and 15 s, notes in
//          three sections and one question; its chat streams "The budget",
//          " is tight" and then only keep-alives, so the page has to stop it;
//   rec-b  an older call whose record the service no longer has (404).
// The saved-call commands read the service with the probe's own token; the
// page signs in through the account commands, and the probe's command
// "forget_token" removes the stored token again (the page stays as it is),
// so the page's own requests (the share link) have no token to send.
// The probe answers "app_log_cmd" itself and keeps the pages' lines; its
// command "service_requests" answers the requests the service received as
// [method, path] pairs.
// Prints "BASE http://127.0.0.1:PORT" and "TOKEN T", serves until a line
// arrives on stdin, then prints each line the pages logged as "LOG {line}".
//
// Usage: calls_probe CONFIG_DIR
#include <cmath>
#include <numbers>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "account/account_command_wiring.h"
#include "account/sign_in.h"
#include "account/token_store.h"
#include "assistant/saved_call_commands.h"
#include "bridge/command_dispatch.h"
#include "call/recording_command_wiring.h"
#include "call/recording_commands.h"
#include "call/recording_files.h"
#include "config/settings_command_wiring.h"
#include "config/settings_store.h"
#include "fake_service/fake_service.h"
#include "port/testing/fake_credential_store.h"
#include "runtime/task_pool.h"
#include "support/browser_probe.h"
#include "support/desktop_ports.h"
#include "support/probe_start.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tv::testing::FakeReply;

constexpr int kRate = 16000;
constexpr int kSeconds = 20;

// Stereo 16 kHz 16-bit: each 5 s part a tone of its own, so a position
// anywhere in the file decodes.
bool write_tone_wav(const fs::path& file) {
  const std::uint64_t frames = std::uint64_t{kRate} * kSeconds;
  const auto header = tv::call::wav_header(2, frames * 4);
  std::ofstream out(file, std::ios::binary);
  out.write(header.data(), header.size());
  for (std::uint64_t i = 0; i < frames; ++i) {
    const double hz = 220.0 * static_cast<double>(1 + i / (kRate * 5));
    const auto s = static_cast<std::int16_t>(
        6000.0 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRate));
    const char bytes[4] = {static_cast<char>(s & 0xff), static_cast<char>((s >> 8) & 0xff),
                           static_cast<char>(s & 0xff), static_cast<char>((s >> 8) & 0xff)};
    out.write(bytes, sizeof bytes);
  }
  return static_cast<bool>(out);
}

bool plant_call(const fs::path& recordings, const std::string& id, std::uint64_t started_at_ms,
                bool with_audio) {
  const fs::path folder = recordings / id;
  fs::create_directories(folder);
  tv::RecordingMeta meta;
  meta.id = id;
  meta.mode = "meeting";
  meta.started_at_ms = started_at_ms;
  meta.duration_secs = kSeconds;
  meta.status = "ready";
  if (with_audio) {
    meta.file = std::string(tv::call::kJoinedFileName);
    if (!write_tone_wav(folder / *meta.file)) return false;
    meta.size_bytes = fs::file_size(folder / *meta.file);
  }
  return tv::call::write_recording_meta(folder, meta).ok();
}

json record_a() {
  auto line = [](const char* speaker, const char* label, const char* text, int at_s) {
    return json{{"speaker", speaker},
                {"label", label ? json(label) : json(nullptr)},
                {"text", text},
                {"t0_ms", at_s * 1000},
                {"t1_ms", at_s * 1000 + 3000}};
  };
  return {{"id", "rec-a"},
          {"mode", "meeting"},
          {"notes",
           "We went through the quarter's budget.\n\n## Decisions\n- Cut the travel budget\n- "
           "Keep the hiring plan\n\n## Follow-ups\n1. Ana sends the revised numbers\n2. Ben books "
           "the review\n\n## Open questions\n- None"},
          {"notes_status", nullptr},
          {"transcript",
           json::array({line("them", "Speaker 1", "Let's start with the budget for the quarter.", 0),
                        line("you", nullptr, "The travel line is the one that grew.", 5),
                        line("them", "Speaker 2", "Then we cut travel and keep hiring.", 10),
                        line("them", "Speaker 1", "Agreed. Ana sends the numbers on Friday.", 15)})},
          {"answers", json::array({{{"question", "What should I say about travel?"},
                                    {"text", "Say the cut is **temporary**."}}})},
          {"speaker_names", {{"Speaker 1", "Ana"}}}};
}

std::string delta(const std::string& text) {
  return "event: delta\ndata: " + json{{"text", text}}.dump() + "\n\n";
}

class NullExplorer final : public tv::call::FileExplorer {
 public:
  tv::Status reveal(const fs::path&) override { return {}; }
  tv::Status open_folder(const fs::path&) override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
  const auto dir = tv::test::start_probe(argc, argv, 1, "calls_probe CONFIG_DIR");
  if (!dir) return 2;
  const fs::path config_dir = *dir;
  const fs::path recordings = config_dir / "recordings";
  const auto now_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
  if (!plant_call(recordings, "rec-a", now_ms - 3'600'000, true) ||
      !plant_call(recordings, "rec-b", now_ms - 3 * 86'400'000ull, true)) {
    std::cerr << "calls_probe: cannot write the recordings\n";
    return 1;
  }

  tv::testing::FakeService service;
  service.on("GET", "/api/interview/records",
             FakeReply::json(200, json{{"data",
                                        {{"records", json::array({{{"id", "rec-a"},
                                                                   {"title", "Quarterly budget review"},
                                                                   {"shared", false}}})}}}}
                                      .dump()));
  service.on("GET", "/api/interview/records/rec-a",
             FakeReply::json(200, json{{"data", record_a()}}.dump()));
  service.on("GET", "/api/interview/records/rec-b", FakeReply::json(404, R"({"detail":"gone"})"));
  std::vector<FakeReply::Piece> answer = {{0ms, delta("The budget")}, {50ms, delta(" is tight")}};
  // Keep-alives for a minute: the page stops the answer within it.
  for (int i = 0; i < 300; ++i) answer.push_back({200ms, ": keep-alive\n\n"});
  service.on("POST", "/api/interview/records/rec-a/chat",
             FakeReply::stream(200, std::move(answer), true));

  auto settings = std::make_shared<tv::SettingsService>(config_dir);
  tv::Settings s = tv::default_settings();
  s.api_url = service.base_url();
  if (!settings->save(s).ok()) return 1;

  auto host = tv::test::start_browser_host(config_dir, "calls_probe");
  if (!host) return 1;
  auto events = host->page_events();

  const tv::assistant::ServiceAccess access{
      []() -> tv::Result<tv::SecretText> { return tv::SecretText("tok-calls"); },
      [base = service.base_url()] { return base; }};
  std::mutex log_mu;
  std::vector<std::string> log;
  auto chat = std::make_shared<tv::assistant::CallChat>(
      tv::assistant::CallChatParts{access, &tv::real_clock(), [](std::string_view) {}, {}});

  auto store = std::make_shared<tv::port::FakeCredentialStore>();
  auto ports = tv::testing::ports_with_credentials(store);
  tv::TaskPool pool("probe-task", 4);
  tv::bridge::CommandRegistry registry;
  tv::SettingsSubsystem(settings).register_commands(registry);
  tv::AccountSubsystem(settings, std::make_shared<tv::PendingSignIns>(), ports)
      .register_commands(registry);
  tv::assistant::SavedCallsSubsystem(std::make_shared<tv::assistant::SavedCallRecords>(access),
                                     chat)
      .register_commands(registry);
  tv::call::register_recording_commands(
      registry,
      std::make_shared<tv::call::RecordingCommands>(recordings, std::make_shared<NullExplorer>()));
  tv::bridge::CommandDispatcher dispatcher(
      {&registry, &pool, nullptr, events, host->main_runner().get()});
  auto table = dispatcher.handler();
  host->set_invoke_handler(
      [&, table](tv::port::InvokeRequest req, tv::port::InvokeReply reply) mutable {
        if (req.command == "app_log_cmd") {
          const auto args = json::parse(req.args_json, nullptr, false);
          std::lock_guard lock(log_mu);
          log.push_back(args.is_object() ? args.value("message", "") : "");
          return reply(std::string("null"));
        }
        if (req.command == "forget_token") {
          (void)store->remove(tv::kCredentialService, tv::kCredentialAccount);
          return reply(std::string("null"));
        }
        if (req.command == "service_requests") {
          json out = json::array();
          for (const auto& r : service.requests()) out.push_back({r.method, r.path});
          return reply(out.dump());
        }
        table(std::move(req), std::move(reply));
      });

  tv::test::say_address(*host);
  tv::test::wait_for_line();
  {
    std::lock_guard lock(log_mu);
    for (const auto& line : log) std::cout << "LOG " << line << "\n";
  }
  std::cout << std::flush;
  host.reset();
  pool.shutdown();
  return 0;
}
