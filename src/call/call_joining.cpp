/*
 * Sets up calls with the service over HTTP. start_interview and check_live_call both go through
 * with_call_start_held, which answers a running call's id or takes the starting flag and then the
 * token, base address and client. Their bodies ask for a new session or look for a live one; when
 * a call is to begin here, they fill a CallStartInfo and pass it with the access to
 * begin_call_session. An id still on the stopping list is not begun. interview_state stands apart:
 * it takes no flag and uses the running session's own client and token.
 */
#include "call/call_joining.h"

#include "call/call_events.h"

#include <cctype>
#include <future>

#include "call/call_text.h"
#include "call/rejoin_status.h"
#include "call/server_contact.h"
#include "config/settings.h"
#include "net/service_requests.h"
#include "net/url_path.h"
#include "runtime/assign_or_return.h"
#include "runtime/log.h"

namespace tv::call {

namespace {

using Ms = std::chrono::milliseconds;

// Limits for one request each. A check that rejoins uses the last two in turn, so up to 14 s,
// before it waits for the voice-memory answer.
constexpr Ms kStartTimeout{15'000};
constexpr Ms kActiveTimeout{8'000};
constexpr Ms kStateTimeout{6'000};

// Holds call_starting from the swap that took it until every way out.
class StartingFlag {
 public:
  // exchange returns the old value: false means this object took the flag, true means another
  // holds it. In the second case owned_ is false and the destructor leaves the flag to its holder.
  explicit StartingFlag(std::atomic<bool>& flag) : flag_(flag), owned_(!flag.exchange(true)) {}
  ~StartingFlag() {
    if (owned_) flag_.store(false);
  }
  StartingFlag(const StartingFlag&) = delete;
  StartingFlag& operator=(const StartingFlag&) = delete;
  bool owned() const { return owned_; }

 private:
  std::atomic<bool>& flag_;
  bool owned_;
};

std::uint64_t whole_ms(SteadyTime::duration d) {
  // A negative span counts as 0, as the cast would turn it into a huge number. Parts of a
  // millisecond are dropped: 1.9 ms gives 1.
  return d.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::floor<Ms>(d).count());
}

http::Request authorized(std::string method, std::string url, const SecretText& token, Ms timeout) {
  http::Request req;
  req.method = std::move(method);
  req.url = std::move(url);
  req.headers.push_back(http::bearer_header(token.view()));
  req.timeout = timeout;
  return req;
}

// A member of an object, or null: missing, or under something that is not
// an object.
const json::Json& member(const json::Json& value, std::string_view key) {
  // Static, so that the returned reference outlives the call. Since null is itself no object,
  // lookups can be nested without checks between them. A found member is a reference into the
  // value passed in, which must outlive it.
  static const json::Json null_value;
  if (!value.is_object()) return null_value;
  auto it = value.find(key);
  return it == value.end() ? null_value : *it;
}

json::Json parse_or_null(const http::Reply& reply) {
  // A body that was cut short is treated like one that doesn't parse: both give null, in which
  // member finds nothing.
  if (reply.outcome != http::Outcome::Complete) return nullptr;
  auto parsed = json::parse_bounded(reply.body);
  return parsed ? std::move(*parsed) : json::Json(nullptr);
}

// What one setting-up needs for its requests. The client is shared because the voice-memory job
// may still be using it after a failed start has returned.
struct Access {
  SecretText token;
  std::string api_base;
  std::shared_ptr<const http::Client> client;
};

// The token, the base address and a new call client, or the failure text.
Result<Access> take_access(const CallServiceAccess& service) {
  // No token source: nobody is signed in.
  auto token = service.token ? service.token() : Result<SecretText>(err(std::string(kSignInFirst)));
  // Whatever the token source's own failure says, the caller gets the sign-in text.
  if (!token) return err(std::string(kSignInFirst));
  std::string base =
      service.api_base ? service.api_base() : trim_api_base(default_settings().api_url);
  auto client = service.client ? service.client() : call_http_client();
  if (!client) return client.failure();
  return Access{std::move(*token), std::move(base),
                std::make_shared<const http::Client>(std::move(*client))};
}

// The voice-memory answer on a task of its own, so that the start request
// runs meanwhile; a start that fails lets it finish unheard.
std::shared_future<bool> ask_voice_memory(const CallEngine& engine, const Access& access,
                                          const std::string& mode) {
  // The job shares the promise, which therefore lives until the answer is set, even if the caller
  // has returned by then.
  auto promise = std::make_shared<std::promise<bool>>();
  std::shared_future<bool> answer = promise->get_future().share();
  auto ask = engine.service().voice_memory;
  const CallApp app = engine.app();
  auto job = [promise, ask, app, client = access.client, base = access.api_base,
              token = access.token, mode] {
    try {
      promise->set_value(ask ? ask(*client, base, token, mode)
                             : fetch_voice_memory_flag(*client, base, token.view(), mode, app.log));
    } catch (...) {
      // Without a value set here, an exception in the lookup would reach the waiting side as a
      // broken promise; this way it counts as off.
      promise->set_value(false);
    }
  };
  // Without a spawner the job runs right here, and the future is ready before the start request
  // goes out.
  if (app.spawn)
    app.start_task(std::move(job));
  else
    job();
  return answer;
}

bool wait_voice_memory(const std::shared_future<bool>& answer) {
  // The lookup has its own 2 s limit; a task that never ran counts as off.
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return false;
  return answer.get();
}

// What a start and a live-call check do first: answer the running call's
// id; otherwise hold the starting flag (one setting-up at a time), take the
// service access and run `body` with it while the flag is held.
template <class Answer, class Body>
Result<Answer> with_call_start_held(CallEngine& engine, Body body) {
  if (auto running = engine.current_call_session()) return Answer(running->id);
  // Lives until body has returned, so the flag also covers begin_call_session and not just the
  // requests.
  StartingFlag flag(engine.call_starting());
  if (!flag.owned()) return err(ErrorCode::AlreadyStarting, std::string(kAlreadyStarting));
  TV_ASSIGN_OR_RETURN(auto taken, take_access(engine.service()));
  return body(std::move(taken));
}

Result<std::string> start_with_access(CallEngine& engine, const std::string& mode,
                                      Access access) {
  const CallApp& app = engine.app();
  const Clock& clock = *app.clock;
  // Asked before the session request so that both waits overlap. The early returns below don't
  // wait for it; the job has its own copies of all it uses.
  std::shared_future<bool> voice_memory = ask_voice_memory(engine, access, mode);

  const SteadyTime started = clock.now();
  http::Request req =
      authorized("POST", access.api_base + "/api/interview/sessions", access.token, kStartTimeout);
  json::Json body = json::Json::object();
  body["mode"] = mode;
  req.headers.push_back({"Content-Type", "application/json"});
  req.body = body.dump();
  const http::Reply reply = access.client->send(req);
  if (!reply.has_status()) {
    const std::string_view word = describe_http_error(reply);
    app.write_log("[interview] start failed after " +
                  std::to_string(whole_ms(clock.now() - started)) + "ms: " + std::string(word));
    if (reply.failure == http::Reply::Failure::Timeout)
      return err("Talvoruna didn't respond in time. Check your connection and try again.");
    return err("Couldn't reach Talvoruna: " + reply.error);
  }
  // Parsed before the success check because a refusal can carry its reason as JSON too. An
  // unreadable body becomes null and leaves the general text in place.
  const json::Json answer = parse_or_null(reply);
  if (!reply.success()) {
    std::string text = "couldn't start the session";
    // A text in "detail" wins over one in "error"."message". For example, {"detail":"x"} gives x,
    // {"error":{"message":"y"}} gives y, and {"detail":5} falls through to the general text.
    if (const auto& detail = member(answer, "detail"); detail.is_string())
      text = detail.get<std::string>();
    else if (const auto& message = member(member(answer, "error"), "message"); message.is_string())
      text = message.get<std::string>();
    app.write_log("[interview] start failed: HTTP " + std::to_string(reply.status) + " " +
                  outside_text(text));
    return err(text);
  }
  const json::Json& data = member(answer, "data");
  const json::Json& id = member(data, "session_id");
  // The id names the call's folder and goes into every call address: only
  // ids of the id rule are taken.
  if (!id.is_string() || !is_valid_recording_id(id.get_ref<const std::string&>()))
    return err("No session id in reply");
  const std::string session_id = id.get<std::string>();
  // The id names the call's folder, so beginning it again while its stop still runs would have two
  // calls at work on the same one.
  if (engine.stopping().is_stopping(session_id)) {
    app.write_log("[interview] start refused: that call is still stopping");
    return err(std::string(kStillSaving));
  }
  app.write_log("[interview] session started (mode=" + mode + ") in " +
                std::to_string(whole_ms(clock.now() - started)) + "ms");
  CallStartInfo info;
  info.session_id = session_id;
  info.mode = mode;
  info.stt_context = member(data, "stt_context");
  // Left until the session is known to be good, so a failed start never spends time on this wait.
  info.voice_memory = wait_voice_memory(voice_memory);
  return engine.begin_call_session(std::move(info), std::move(access.api_base),
                                   std::move(access.token), std::move(access.client));
}

Result<std::optional<std::string>> check_with_access(
    CallEngine& engine, const std::optional<std::string>& named_session, bool automatic,
    Access access) {
  using Answer = std::optional<std::string>;
  const CallApp& app = engine.app();
  const Clock& clock = *app.clock;
  const SteadyTime started = clock.now();

  const http::Reply reply = access.client->send(authorized(
      "GET", access.api_base + "/api/interview/sessions/active", access.token, kActiveTimeout));
  std::optional<LiveCallStatus> status;
  std::string failure;
  if (!reply.has_status()) {
    // Not a failure: 404 leaves both status and failure empty, and the choice below is made as for
    // no live call.
    failure = describe_http_error(reply);
  } else if (reply.status == 404) {
  } else if (reply.success()) {
    auto body = reply.outcome == http::Outcome::Complete ? json::parse_bounded(reply.body)
                                                         : Result<json::Json>(err("body"));
    if (!body)
      failure = "body";
    else
      status = parse_live_call_status(*body);
  } else {
    failure = "HTTP " + std::to_string(reply.status);
  }
  if (!failure.empty()) {
    app.write_log("[interview] couldn't check for a live call: " + failure);
    return err(failure);
  }

  // Looked up again after the request, so the choice rests on what runs now and not on the look
  // taken before the wait.
  std::optional<std::string> running;
  if (auto s = engine.current_call_session()) running = s->id;
  const RejoinAction verdict = choose_rejoin_action(running, status, named_session, automatic);
  if (const auto* here = std::get_if<AlreadyInCall>(&verdict)) return Answer(here->session_id);
  if (std::holds_alternative<IgnoreCall>(verdict)) {
    // Nothing live and no link naming a call is the plain case and stays out of the log.
    if (!status && !named_session) return Answer();
    app.write_log(std::string("[interview] live call not rejoined (link named another: ") +
                  (named_session ? "true" : "false") + ", mode known: " +
                  (status && is_call_mode(status->mode) ? "true" : "false") + ")");
    return Answer();
  }
  // Counts on OfferCall or RejoinCall being all that is left; std::get throws on anything else, so
  // a further kind of verdict needs its own branch above.
  const std::string by = [&] {
    const auto& st = std::holds_alternative<OfferCall>(verdict)
                         ? std::get<OfferCall>(verdict).status
                         : std::get<RejoinCall>(verdict).status;
    return st.started_by.empty() ? std::string("?") : st.started_by;
  }();
  if (const auto* offer = std::get_if<OfferCall>(&verdict)) {
    app.write_log("[interview] live call offered, not joined (mode=" + offer->status.mode +
                  ", started by " + by + ")");
    app.emit_event(kCallOfferEvent, CallOffer{offer->status.session_id, offer->status.mode});
    return Answer();
  }
  const LiveCallStatus live = std::get<RejoinCall>(verdict).status;
  // Unlike in a start, this is no error: the caller gets an empty answer, as when there is no live
  // call.
  if (engine.stopping().is_stopping(live.session_id)) {
    app.write_log("[interview] live call not rejoined: it is still stopping here");
    return Answer();
  }
  std::uint64_t in_call_ms = 0;
  const std::uint64_t now_ms = now_unix_ms(clock);
  // A missing, negative or future start time leaves 0. The comparison must come before the
  // unsigned subtraction: start 1000 and now 61000 give 60000, while start 5000 and now 4000 would
  // wrap round.
  if (live.started_at_ms && *live.started_at_ms >= 0 &&
      now_ms >= static_cast<std::uint64_t>(*live.started_at_ms))
    in_call_ms = now_ms - static_cast<std::uint64_t>(*live.started_at_ms);

  // The lines the service already holds: the speaker numbering goes on
  // after them. Any failure leaves no labels.
  std::vector<std::string> labels;
  const http::Reply state = access.client->send(
      authorized("GET", call_session_url(access.api_base, live.session_id, "/state"), access.token,
                 kStateTimeout));
  if (state.outcome == http::Outcome::Complete) {
    const json::Json body = parse_or_null(state);
    // Accepts the lines under "data" or at the top level. The contains test has to come first,
    // because operator[] on a const object must not be given a missing key.
    const json::Json& holder = body.is_object() && body.contains("data") ? body["data"] : body;
    const json::Json& lines = member(holder, "lines");
    if (lines.is_array()) labels = collect_line_labels(lines);
  }
  // Passes on the last part used, not the next one: a next part of 3 gives 2. The result is
  // unsigned, so next_part_number must return at least 1.
  const std::uint32_t last_part = next_part_number(labels) - 1;
  const std::uint32_t last_speaker = highest_speaker_number(labels);

  app.write_log("[interview] rejoining a live call (mode=" + live.mode + ", started by " + by +
                ", " + std::to_string(in_call_ms / 1000) + "s in) after " +
                std::to_string(whole_ms(clock.now() - started)) + "ms");
  // Asked only now, since the mode comes from the live call's status and a call that is merely
  // offered needs no answer.
  std::shared_future<bool> voice_memory = ask_voice_memory(engine, access, live.mode);
  CallStartInfo info;
  info.session_id = live.session_id;
  info.mode = live.mode;
  info.elapsed = std::chrono::milliseconds(in_call_ms);
  info.stt_context = live.stt_context;
  info.speaker_part = last_part;
  info.highest_speaker = last_speaker;
  info.rejoin = true;
  info.voice_memory = wait_voice_memory(voice_memory);
  return Answer(engine.begin_call_session(std::move(info), std::move(access.api_base),
                                          std::move(access.token), std::move(access.client)));
}

}  // namespace

Result<std::string> start_interview(CallEngine& engine, const std::string& mode) {
  return with_call_start_held<std::string>(
      engine, [&](Access access) { return start_with_access(engine, mode, std::move(access)); });
}

Result<std::optional<std::string>> check_live_call(CallEngine& engine,
                                                   const std::optional<std::string>& named_session,
                                                   bool automatic) {
  return with_call_start_held<std::optional<std::string>>(engine, [&](Access access) {
    return check_with_access(engine, named_session, automatic, std::move(access));
  });
}

Result<json::Json> interview_state(CallEngine& engine, const json::Json& since) {
  auto session = engine.current_call_session();
  if (!session) return err(std::string(kNoCallRunning));
  std::string url = call_session_url(session->api_base, session->id, "/state");
  std::optional<std::string> query;
  // A number goes out as its JSON text, so 1200 becomes since=1200. Null, an empty text or another
  // type sends no query at all.
  if (since.is_number())
    query = since.dump();
  else if (since.is_string() && !since.get_ref<const std::string&>().empty())
    query = since.get<std::string>();
  if (query) url += "?since=" + net::form_encode(*query);
  if (!session->http) return err(std::string("other"));
  const http::Reply reply =
      session->http->send(authorized("GET", std::move(url), session->token, kStateTimeout));
  // The session is held through the request for its client and token, and let go before the reply
  // is read.
  session.reset();
  if (!reply.has_status()) return err(std::string(describe_http_error(reply)));
  if (!reply.success()) return err("HTTP " + std::to_string(reply.status));
  if (reply.outcome != http::Outcome::Complete) return err(std::string("body"));
  auto body = json::parse_bounded(reply.body);
  if (!body) return err(std::string("body"));
  // Goes by the key's presence, not its value: {"data":null} answers null, not the whole reply.
  if (body->is_object() && body->contains("data")) return json::Json((*body)["data"]);
  return std::move(*body);
}

}  // namespace tv::call
