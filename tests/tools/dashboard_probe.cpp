// The dashboard as a browser test sees it: the real pages served on
// 127.0.0.1 by the browser page host over the program's settings and
// account commands, with the fake service answering at the build's
// loopback staging address (the pages send the sign-in token only to the
// program's own service bases), where it also keeps a journal: pages and
// entries by id, a write answered with the page after it, an entry of an
// unknown page refused with 404, a pull answered with every page changed
// since the given clock. An entry whose text holds "REFUSE-404" is always
// refused with 404. The framework's updater check answers what the page
// last set with the probe's own command "set_update" ({version,
// mandatory}, or null for none); "fail_journal_writes" {count} makes the
// next journal writes fail with 503; "journal_requests" answers the
// journal requests so far as [method, target, bearer] triples.
// The fake also keeps support requests (GET and POST /api/support; each
// kept one dated without a zone): "support_requests" answers the POSTs so
// far as [subject, message, bearer] triples, "fail_next_support_request"
// {status} makes the next POST fail with that status, and
// "set_account_down" {down} makes the account record answer 503 (the
// pages then show the account offline). The shell's own commands answer
// the platform facts; the host answers the program's version.
// Prints "BASE http://127.0.0.1:PORT" and "TOKEN T", then serves until a
// line arrives on stdin. Prints "FAIL trusted port" when another program
// holds the staging address.
//
// Usage: dashboard_probe CONFIG_DIR
#include <array>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "account/account_command_wiring.h"
#include "account/sign_in.h"
#include "bridge/command_dispatch.h"
#include "build_config.h"
#include "call/recording_command_wiring.h"
#include "call/recording_commands.h"
#include "config/settings_command_wiring.h"
#include "config/settings_store.h"
#include "fake_service/fake_service.h"
#include "history/history_command_wiring.h"
#include "history/history_service.h"
#include "port/testing/browser_page_host.h"
#include "port/testing/fake_credential_store.h"
#include "runtime/task_pool.h"
#include "shell/exit_hook.h"
#include "support/browser_probe.h"
#include "support/desktop_ports.h"
#include "support/probe_start.h"
#include "windows/float_drag.h"
#include "windows/shell_commands.h"

namespace {

using nlohmann::json;
using tv::testing::FakeReply;
using tv::testing::RecordedRequest;

// The pages come from the page host's origin, another port of 127.0.0.1.
FakeReply cors(FakeReply reply) {
  reply.headers.emplace_back("Access-Control-Allow-Origin", "*");
  reply.headers.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type");
  reply.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE");
  return reply;
}

// The journal the fake service keeps, in the service's own shapes.
class FakeJournal {
 public:
  FakeReply answer(const RecordedRequest& r) {
    std::lock_guard lock(mu_);
    if (r.method == "OPTIONS") return cors(FakeReply::json(204, ""));
    requests_.push_back({r.method, r.target, r.header("Authorization")});
    if (r.header("Authorization").rfind("Bearer ", 0) != 0) return cors(FakeReply::json(401, "{}"));
    if (r.method == "GET" && r.path == "/api/journal") {
      const auto since = r.query_value("since");
      const long long from = since ? std::stoll(*since) : 0;
      json pages = json::array();
      for (const auto& [id, page] : pages_)
        if (page.value("updated_at", 0LL) > from) pages.push_back(page);
      return cors(FakeReply::json(200, json{{"data", {{"pages", pages}, {"now", clock_}}}}.dump()));
    }
    const std::string prefix = "/api/journal/pages/";
    if (r.path.rfind(prefix, 0) != 0) return cors(FakeReply::json(404, "{}"));
    if ((r.method == "PUT" || r.method == "DELETE") && failing_ > 0) {
      --failing_;
      return cors(FakeReply::json(503, "{}"));
    }
    const std::string rest = r.path.substr(prefix.size());
    const auto slash = rest.find("/entries/");
    const std::string page_id = decode(rest.substr(0, slash));
    const json body = r.body.empty() ? json::object() : json::parse(r.body, nullptr, false);
    if (slash == std::string::npos) {
      if (r.method == "DELETE") {
        pages_.erase(page_id);
        return cors(FakeReply::json(200, "{}"));
      }
      json& page = pages_[page_id];
      if (page.is_null())
        page = {{"id", page_id}, {"entries", json::array()}, {"created_at", clock_}};
      page["day"] = body.value("day", "");
      page["title"] = body.value("title", "");
      page["updated_at"] = ++clock_;
      return cors(FakeReply::json(200, page.dump()));
    }
    const std::string entry_id = decode(rest.substr(slash + 9));
    auto it = pages_.find(page_id);
    if (it == pages_.end()) return cors(FakeReply::json(404, "{}"));
    if (body.is_object() && body.value("text", "").find("REFUSE-404") != std::string::npos)
      return cors(FakeReply::json(404, "{}"));
    json& page = it->second;
    json kept = json::array();
    for (const auto& e : page["entries"])
      if (e.value("id", "") != entry_id) kept.push_back(e);
    if (r.method == "PUT")
      kept.push_back({{"id", entry_id},
                      {"at", body.value("at", 0LL)},
                      {"text", body.value("text", "")},
                      {"updated_at", ++clock_}});
    page["entries"] = kept;
    page["updated_at"] = ++clock_;
    return cors(FakeReply::json(200, page.dump()));
  }

  void fail_writes(int count) {
    std::lock_guard lock(mu_);
    failing_ = count;
  }
  json requests() const {
    std::lock_guard lock(mu_);
    json out = json::array();
    for (const auto& r : requests_) out.push_back(r);
    return out;
  }

 private:
  static std::string decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size()) {
        out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(s[i]);
      }
    }
    return out;
  }

  mutable std::mutex mu_;
  std::map<std::string, json> pages_;
  long long clock_ = 1000;
  int failing_ = 0;
  std::vector<std::array<std::string, 3>> requests_;
};

// The support requests the fake keeps: a POST adds one and answers it, a
// GET lists them newest first. `fail_next` makes the next POST fail with
// that status instead (nothing kept).
class FakeSupport {
 public:
  FakeReply answer(const RecordedRequest& r) {
    std::lock_guard lock(mu_);
    if (r.method == "OPTIONS") return cors(FakeReply::json(204, ""));
    if (r.header("Authorization").rfind("Bearer ", 0) != 0) return cors(FakeReply::json(401, "{}"));
    if (r.method == "GET") return cors(FakeReply::json(200, json{{"data", kept_}}.dump()));
    const json body = json::parse(r.body, nullptr, false);
    sent_.push_back({body.is_object() ? body.value("subject", "") : "",
                     body.is_object() ? body.value("message", "") : "", r.header("Authorization")});
    if (fail_next_ != 0) {
      const int status = std::exchange(fail_next_, 0);
      return cors(FakeReply::json(status, R"({"error":"refused"})"));
    }
    // A date-time without a zone, as the service writes it.
    json created = {{"id", "sup-" + std::to_string(sent_.size())},
                    {"subject", sent_.back()[0]},
                    {"message", sent_.back()[1]},
                    {"status", "open"},
                    {"created_at", "2026-03-01T10:00:00"}};
    kept_.insert(kept_.begin(), created);
    return cors(FakeReply::json(201, json{{"data", created}}.dump()));
  }
  void fail_next(int status) {
    std::lock_guard lock(mu_);
    fail_next_ = status;
  }
  json sent() const {
    std::lock_guard lock(mu_);
    json out = json::array();
    for (const auto& s : sent_) out.push_back(s);
    return out;
  }

 private:
  mutable std::mutex mu_;
  json kept_ = json::array();
  int fail_next_ = 0;
  std::vector<std::array<std::string, 3>> sent_;
};

}  // namespace

int main(int argc, char** argv) {
  const auto dir = tv::test::start_probe(argc, argv, 1, "dashboard_probe CONFIG_DIR");
  if (!dir) return 2;
  const std::filesystem::path config_dir = *dir;
  std::filesystem::create_directories(config_dir);

  auto service = tv::test::start_staging_service();
  if (!service) return 3;
  auto journal = std::make_shared<FakeJournal>();
  service->otherwise([journal](const RecordedRequest& r) { return journal->answer(r); });
  auto support = std::make_shared<FakeSupport>();
  for (const char* method : {"GET", "POST", "OPTIONS"})
    service->on(method, "/api/support",
                [support](const RecordedRequest& r) { return support->answer(r); });
  auto account_down = std::make_shared<std::atomic<bool>>(false);
  service->on("GET", "/api/auth/me", [account_down](const RecordedRequest&) {
    if (account_down->load()) return FakeReply::json(503, "{}");
    return FakeReply::json(200, R"({"success":true,"data":{"email":"jane.doe42@example.com",)"
                                R"("subscriptionPlan":"pro","displayName":""}})");
  });
  service->on("GET", "/api/announcements",
              FakeReply::json(200, R"({"data":[{"id":"a1","kind":"whats_new","title":)"
                                   R"("Your journal is here","body":"- Talk about your day\n- )"
                                   R"(Find it on every computer","link_url":null,)"
                                   R"("link_label":null}]})"));

  auto settings = std::make_shared<tv::SettingsService>(config_dir);
  tv::Settings s = tv::default_settings();
  s.api_url = std::string(tv::build::kStagingApiBase);
  if (!settings->save(s).ok()) return 1;

  auto host = tv::test::start_browser_host(config_dir, "dashboard_probe");
  if (!host) return 1;
  auto events = host->page_events();

  auto ports =
      tv::testing::ports_with_credentials(std::make_shared<tv::port::FakeCredentialStore>());
  tv::TaskPool pool("probe-task", 2);
  tv::bridge::CommandRegistry registry;
  tv::SettingsSubsystem(settings).register_commands(registry);
  tv::AccountSubsystem(settings, std::make_shared<tv::PendingSignIns>(), ports)
      .register_commands(registry);
  // The history and the call recordings of the per-user folder, as the
  // history and settings pages read them (empty here).
  auto history = std::make_shared<tv::HistoryService>(config_dir / "history");
  tv::HistorySubsystem(history).register_commands(registry);
  tv::call::register_recording_commands(
      registry,
      std::make_shared<tv::call::RecordingCommands>(config_dir / "recordings",
                                                    tv::call::desktop_file_explorer(ports)),
      {}, [](std::string_view line) { std::cerr << line << "\n"; });
  // The shell's own commands, for the platform facts the pages ask for.
  tv::app::ShellSubsystem(std::make_shared<tv::app::FloatDrag>(),
                          std::make_shared<tv::app::ExitPath>([] {}),
                          tv::AppFolders(config_dir.parent_path(), config_dir.parent_path()))
      .register_commands(registry);
  tv::bridge::CommandDispatcher dispatcher(
      {&registry, &pool, nullptr, events, host->main_runner().get()});
  auto table = dispatcher.handler();

  std::mutex update_mu;
  json update = nullptr;
  host->set_invoke_handler(
      [&, table](tv::port::InvokeRequest req, tv::port::InvokeReply reply) mutable {
        if (tv::bridge::find_command(req.command)) return table(std::move(req), std::move(reply));
        const auto args = json::parse(req.args_json);
        if (req.command == "set_update") {
          std::lock_guard lock(update_mu);
          update = args.value("update", json(nullptr));
          return reply(std::string("null"));
        }
        if (req.command == "fail_journal_writes") {
          journal->fail_writes(args.value("count", 0));
          return reply(std::string("null"));
        }
        if (req.command == "journal_requests") return reply(journal->requests().dump());
        if (req.command == "fail_next_support_request") {
          support->fail_next(args.value("status", 0));
          return reply(std::string("null"));
        }
        if (req.command == "support_requests") return reply(support->sent().dump());
        if (req.command == "set_account_down") {
          account_down->store(args.value("down", false));
          return reply(std::string("null"));
        }
        reply(tv::err(tv::ErrorCode::UnknownCommand, "Command " + req.command + " not found"));
      });
  host->set_operation_handler([&](const std::string&, const std::string& op, const std::string&,
                                  tv::port::InvokeReply reply) {
    if (op == "app:version") return reply(json(std::string(tv::build::kAppVersion)).dump());
    if (op == "updater:check") {
      std::lock_guard lock(update_mu);
      if (update.is_null()) return reply(std::string("null"));
      return reply(json{{"rid", 1},
                        {"version", update.value("version", "")},
                        {"rawJson", {{"mandatory", update.value("mandatory", false)}}}}
                       .dump());
    }
    reply(tv::err(op + " is not available"));
  });

  tv::test::say_address(*host);
  tv::test::wait_for_line();
  return 0;
}
