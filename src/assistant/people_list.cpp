#include "assistant/people_list.h"

#include <nlohmann/json.hpp>

#include "call/call_events.h"
#include "call/call_lines.h"
#include "call/final_lines.h"
#include "call/server_contact.h"
#include "net/http_client.h"
#include "runtime/strict_json.h"

namespace tv::assistant {

namespace {

std::string person_label(std::uint32_t person) { return "Speaker " + std::to_string(person); }

void publish(const call::CallApp& app, call::CallSession& session,
             std::vector<tv::PersonMerge> merged) {
  tv::PeopleUpdate update;
  update.people = call::person_labels(session.voice->snapshot_people());
  update.merged = std::move(merged);
  app.emit_event(call::kInterviewPeopleEvent, update);
}

}  // namespace

void send_relabel(call::CallSession& s, const std::string& from, const std::string& to,
                  const RelabelLimits& limits) {
  http::Request req;
  req.method = "POST";
  req.url = call::call_session_url(s.api_base, s.id, "/relabel");
  req.headers.push_back(http::bearer_header(s.token.view()));
  req.headers.push_back({"Content-Type", "application/json"});
  nlohmann::ordered_json body;
  body["from"] = from;
  body["to"] = to;
  req.body = body.dump();
  // The head within the first limit, then the body within the second.
  req.timeout = limits.reply + limits.body;
  req.stream_limits = http::Request::StreamLimits{limits.reply, limits.body, limits.body};
  const http::Reply reply = s.http->send(req);

  std::string reason;
  if (reply.success()) {
    // A body that did not come whole in time, or is not JSON, is dropped.
    if (reply.outcome != http::Outcome::Complete) return;
    if (auto parsed = json::parse_bounded(reply.body)) call::apply_server_speaker_names(s, *parsed);
    return;
  }
  if (reply.has_status())
    reason = "HTTP " + std::to_string(reply.status);
  else
    reason = std::string(call::describe_http_error(reply));
  if (!s.relabel_failed.exchange(true))
    s.app.write_log("[voice] server didn't relabel (" + reason +
                    "); the lines keep their old label there");
}

void PeopleList::publish_people(call::CallApp app, std::weak_ptr<call::CallSession> weak,
                                std::shared_ptr<call::PeopleUpdates> people) {
  while (auto event = people->receive()) {
    // The call only for the handling of one change: an ended call ends the task.
    std::shared_ptr<call::CallSession> session = weak.lock();
    if (!session || !session->voice) return;
    if (std::holds_alternative<call::AssignedChange>(*event)) continue;
    if (std::holds_alternative<call::NewPersonChange>(*event)) {
      publish(app, *session, {});
      continue;
    }
    const auto& merge = std::get<call::MergedChange>(*event);
    const std::string from = person_label(merge.from);
    const std::string to = person_label(merge.into);
    // The lines in memory carry the kept label before the pages hear of it.
    call::relabel_lines(*session, from, to);
    publish(app, *session, {tv::PersonMerge{from, to}});
    app.start_task([session, from, to, limits = limits_] {
      call::apply_people_merge(session, from, to,
                               [limits](call::CallSession& s, const std::string& f,
                                        const std::string& t) { send_relabel(s, f, t, limits); });
    });
  }
}

}  // namespace tv::assistant
