/*
 * Turns the service's answers into call state and page events. The connection flag, speaker names
 * and caption flag are swapped into the CallSession first, and the log lines and events follow
 * when a swap changed something, so tasks may report the same state repeatedly. The remaining
 * functions sort statuses and transport failures, and build the client, token and URL that a
 * request needs.
 */
#include "call/server_contact.h"

#include "call/call_events.h"

#include <nlohmann/json.hpp>

#include "account/token_store.h"
#include "call/call_text.h"
#include "net/service_requests.h"
#include "runtime/text.h"

namespace tv::call {

void set_server_connection(CallSession& s, bool lost) {
  // exchange returns the previous value, so of several tasks reporting the same loss one sees
  // false and goes on; the others return here.
  if (s.contact_lost.exchange(lost) == lost) return;
  s.app.write_log(std::string("[interview] connection to Talvoruna ") + (lost ? "lost" : "back"));
  s.app.emit_event(kInterviewConnectionEvent, ServerConnection{!lost});
}

void apply_server_speaker_names(CallSession& s, const json::Json& reply) {
  if (!reply.is_object()) return;
  auto data = reply.find("data");
  if (data == reply.end() || !data->is_object()) return;
  auto names = data->find("speaker_names");
  if (names == data->end() || !names->is_object()) return;
  // A complete replacement, not a merge: an id missing from the reply, or one with a blank name,
  // loses its stored name. Replies without a speaker_names object have returned above and change
  // nothing.
  std::map<std::string, std::string> fresh;
  for (auto it = names->begin(); it != names->end(); ++it) {
    if (!it.value().is_string()) continue;
    std::string name(text::trim_white_space(it.value().get_ref<const std::string&>()));
    if (!name.empty()) fresh[it.key()] = std::move(name);
  }
  // A missing or non-boolean hints_active counts as false, so such a reply switches the captions
  // off.
  auto hints = data->find("hints_active");
  const bool meet = hints != data->end() && hints->is_boolean() && hints->get<bool>();
  const bool names_changed = s.speaker_names.with([&](std::map<std::string, std::string>& stored) {
    if (stored == fresh) return false;
    // Copied rather than moved, because the event below still sends fresh.
    stored = fresh;
    return true;
  });
  const bool meet_changed = s.meet_captions.exchange(meet) != meet;
  if (meet_changed)
    s.app.write_log(std::string("[interview] meet captions ") + (meet ? "connected" : "stopped"));
  if (!names_changed && !meet_changed) return;
  s.app.emit_event(kInterviewSpeakersEvent, SpeakerNames{std::move(fresh), meet});
}

std::optional<EndReason> end_reason_for_status(int status) {
  if (status == 401) return EndReason::SignedOut;
  if (status == 404 || status == 410) return EndReason::SessionGone;
  return std::nullopt;
}

std::string_view describe_http_error(const http::Reply& reply) {
  switch (reply.failure) {
    case http::Reply::Failure::Timeout:
      return "timeout";
    case http::Reply::Failure::Connect:
      return "connect";
    case http::Reply::Failure::Send:
      return "request";
    case http::Reply::Failure::Body:
      return "body";
    default:
      return "other";
  }
}

Result<http::Client> call_http_client() {
  // Pooled connections and keep-alive are the HTTP library's own defaults
  // (connections are reused while the client lives).
  return http_client_builder().connect_timeout(std::chrono::seconds(5)).build();
}

Result<SecretText> require_auth_token(port::Ports& ports) {
  auto token = load_auth_token(ports);
  // The outer test is for a failed read, the inner one for an empty store; both give the same
  // sentence.
  if (!token || !*token) return err(std::string(kSignInFirst));
  return std::move(**token);
}

std::string call_session_url(std::string_view api_base, std::string_view session_id,
                             std::string_view suffix) {
  // The suffix is appended as given, so it must already be valid in a URL.
  return std::string(api_base) + "/api/interview/sessions/" + percent_encode_segment(session_id) +
         std::string(suffix);
}

}  // namespace tv::call
