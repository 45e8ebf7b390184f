/*
 * Sends the names given to a call's speakers to the service in a single PUT, and registers the two
 * commands that do it. For the running call the address, client and token come from its session;
 * for a saved record the stored token and base address are fetched and a client is built on each
 * call. Both ways meet in put_names, which sends the request, logs the outcome and turns the
 * status into success or failure.
 */
#include "assistant/speaker_names.h"

#include "bridge/command_dispatch.h"
#include "call/server_contact.h"
#include "net/http_client.h"
#include "net/service_requests.h"
#include "net/url_path.h"
#include "runtime/assign_or_return.h"
#include "runtime/log.h"
#include "runtime/required.h"
#include "runtime/text.h"

namespace tv::assistant {

namespace {

constexpr const char* kNoMeeting = "No meeting is running";
constexpr const char* kNotSaved = "Couldn't save the names — try again.";

// The names that say something: values not blank by Unicode White_Space.
std::size_t given_names(const json::Json& names) {
  // The count is for the log line only: {"A":"Ann","B":" "} counts as 1, yet both members are
  // sent.
  std::size_t n = 0;
  for (const auto& [label, name] : names.items())
    if (name.is_string() && !text::is_blank(name.get_ref<const std::string&>())) ++n;
  return n;
}

// One PUT of {"names": names} as received; the status alone decides.
Status put_names(const http::Client& client, std::string url, std::string_view token,
                 const json::Json& names, std::optional<std::chrono::milliseconds> timeout,
                 std::string_view log_prefix, std::string_view log_suffix) {
  http::Request req;
  req.method = "PUT";
  req.url = std::move(url);
  // The running call sets its limit here because its client has none. A saved record passes
  // nullopt, its limit being set on the client built for it.
  req.timeout = timeout;
  req.headers.push_back(http::bearer_header(token));
  req.headers.push_back({"Content-Type", "application/json"});
  json::Json body = json::Json::object();
  body["names"] = names;
  // With nlohmann's default handler, dump throws on text that is not valid UTF-8; `replace` puts
  // U+FFFD there instead. The indent of -1 keeps the body on one line.
  req.body = body.dump(-1, ' ', false, json::Json::error_handler_t::replace);
  const http::Reply reply = client.send(req);
  // Without a status there is no HTTP code to log, so this returns ahead of the log line.
  if (!reply.has_status()) return err(reply.error);
  // Refused requests are logged too, and the names themselves stay out. The suffix opens the
  // bracket closed here: "[interview] named 2 speaker(s) (HTTP 200)".
  append_log_line(std::string(log_prefix) + std::to_string(given_names(names)) +
                  std::string(log_suffix) + std::to_string(reply.status) + ")");
  if (!reply.success()) return err(kNotSaved);
  return {};
}

}  // namespace

// The methods call these functions unchecked, and calling an empty std::function throws, so all
// three are checked once here.
SpeakerNames::SpeakerNames(SpeakerNamesParts parts) : parts_(std::move(parts)) {
  parts_.current_call = required(std::move(parts_.current_call), "the running call's look-up");
  parts_.token = required(std::move(parts_.token), "the stored sign-in token");
  parts_.api_base = required(std::move(parts_.api_base), "the API base address");
}

Status SpeakerNames::name_speakers(const json::Json& names) const {
  // The call as it was when the command began: its base, token and client.
  std::shared_ptr<call::CallSession> session = parts_.current_call();
  if (!session) return err(kNoMeeting);
  // The local shared_ptr keeps the session, with its client and token, alive until the request
  // returns, even if the call ends meanwhile.
  return put_names(*session->http,
                   call::call_session_url(session->api_base, session->id, "/speakers"),
                   session->token.view(), names, parts_.running_timeout, "[interview] named ",
                   " speaker(s) (HTTP ");
}

Status SpeakerNames::name_record_speakers(const std::string& id, const json::Json& names) const {
  auto token = parts_.token();
  // Any token failure becomes this one text; the callback's own error is not passed on.
  if (!token) return err(std::string(call::kSignInFirst));
  TV_ASSIGN_OR_RETURN(auto client, http_client_builder().timeout(parts_.record_timeout).build());
  // The id is the service's: one path segment, whatever it holds.
  const std::string url =
      parts_.api_base() + "/api/interview/records/" + net::encode_path_segment(id) + "/speakers";
  return put_names(client, url, token->view(), names, std::nullopt, "[interview] named ",
                   " speaker(s) on a saved call (HTTP ");
}

namespace {

struct NameSpeakersArgs {
  bridge::JsonObject names;
  TV_COMMAND_ARGS(NameSpeakersArgs, TV_ARG(names, "names"));
};
struct NameRecordSpeakersArgs {
  std::string id;
  bridge::JsonObject names;
  TV_COMMAND_ARGS(NameRecordSpeakersArgs, TV_ARG(id, "id"), TV_ARG(names, "names"));
};

}  // namespace

SpeakerNamesSubsystem::SpeakerNamesSubsystem(SpeakerNamesParts parts)
    : names_(std::make_shared<const SpeakerNames>(std::move(parts))) {}

void SpeakerNamesSubsystem::register_commands(bridge::CommandSink& sink) {
  sink.add<NameSpeakersArgs>("name_speakers", bridge::Runs::Task,
                             [names = names_](const NameSpeakersArgs& a, bridge::CallContext&) {
                               return names->name_speakers(*a.names);
                             });
  sink.add<NameRecordSpeakersArgs>(
      "name_record_speakers", bridge::Runs::Task,
      [names = names_](const NameRecordSpeakersArgs& a, bridge::CallContext&) {
        return names->name_record_speakers(a.id, *a.names);
      });
}

}  // namespace tv::assistant
