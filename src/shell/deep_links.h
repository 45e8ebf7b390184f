// Links of the program's scheme "talvoruna": the service's web site hands
// control back with them (finish a browser sign-in, open a dashboard page,
// prepare a call of a type, bring up the bar for a live call). Every link,
// at launch or handed over by a second start, goes through DeepLinks::handle,
// which answers nothing: what it decided shows in the log, the windows and
// the pages' events.
//
// A link is parsed with a real URL parser (libcurl's); the host picks the
// route, compared ASCII lower-cased. Page, id, mode and session are read as
// form-encoded query pairs of the parsed link; the sign-in token and nonce
// are taken from the link text exactly as received (no decoding), because
// the web site sends them that way. Ids must pass the id rule (1 to 64 ASCII
// letters, digits, "_" and "-") or are dropped.
//
// Threads: handle() runs on the thread that delivers the link (the main
// thread at start-up and for hand-overs); window work is posted to the main
// thread; only the ask route starts a task.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/result.h"
#include "shell/app_modes.h"
#include "shell/call_links.h"
#include "shell/ghost_mode.h"
#include "shell/startup_seams.h"

namespace tv {
class PendingSignIns;
class SettingsService;
}  // namespace tv

namespace tv::app {

// What the URL parser made of a link text.
struct ParsedUrl {
  std::string scheme;  // lower-cased by the parser
  std::string host;    // as written; empty when there is none
  std::string query;   // without the "?"; empty when there is none
  std::string text;    // the whole link as the parser writes it
};
std::optional<ParsedUrl> parse_url(std::string_view text);

enum class LinkRoute { Auth, Open, Start, Ask, Ignored };

struct DeepLinkRoute {
  LinkRoute route = LinkRoute::Ignored;
  std::optional<std::string> token, nonce;  // Auth
  std::optional<std::string> page, id;      // Open
  std::string mode;                         // Start: "meeting" or "interview"
  std::optional<std::string> session;       // Ask
  std::string host;                         // the lower-cased host (for the log)
};

// Reads one link text into its route.
DeepLinkRoute read_deep_link(std::string_view link);

// The first form-encoded pair of `query` named exactly `key`: its decoded
// value, none when that value is empty or there is no such pair.
std::optional<std::string> link_query_value(std::string_view query, std::string_view key);
// The raw text's own reading for the token and nonce: between the first
// "?" and the next "?" (or the end), the first "&"-part "key=value" with a
// non-empty value, verbatim.
std::optional<std::string> get_query_param(std::string_view raw, std::string_view key);

class DeepLinks {
 public:
  struct Parts {
    // Required: the windows' three roles and the live-call look-up.
    StartupWindows windows;
    std::shared_ptr<LiveCalls> calls;
    AppModes* modes = nullptr;
    GhostMode* ghost = nullptr;
    CallLinks* call_links = nullptr;
    EmitAll emit;
    Notify notify;
    // The token store (none by default: every store fails).
    std::function<Status(std::string_view token)> store_token;
    // Required: the sign-ins begun by this program, which an auth link
    // claims.
    std::shared_ptr<PendingSignIns> sign_ins = nullptr;
    // Required: the settings file.
    std::shared_ptr<SettingsService> settings;
    // Required: the main thread's runner.
    std::shared_ptr<MainRunner> main;
  };
  explicit DeepLinks(Parts parts);

  void handle(std::string_view link);

 private:
  void sign_in(const DeepLinkRoute& r);
  void open(const DeepLinkRoute& r);
  void start(const DeepLinkRoute& r);
  void ask(const DeepLinkRoute& r);
  void on_main(std::function<void(const StartupWindows&)> fn);
  void emit(const port::EventMessage& message);

  Parts parts_;
};

}  // namespace tv::app
