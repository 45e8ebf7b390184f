/*
 * Turns the result of each key request and each connection into a pause, a notice or the end of
 * the call. key_step either yields a key to connect with or has already paused, and the outcome of
 * the connection comes back through connect_timed_out, connect_failed or connection_ended. Two
 * back-offs live side by side in state_: refused keys double retry_delay, while failed or short
 * connections lengthen their pause step by step with attempts. They reset separately, the first on
 * a received key, the second only on a connection that lasted or delivered tokens.
 */
#include "call/channel_reconnect.h"

#include "call/call_events.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "call/call_ending.h"
#include "call/server_contact.h"
#include "net/stt_key_request.h"
#include "runtime/log.h"

namespace tv::call {

using namespace std::chrono;

SttKeyOutcome classify_key_reply(const http::Reply& reply) {
  if (reply.outcome != http::Outcome::Complete)
    return SttKeyOffline{std::string(describe_http_error(reply))};
  // Counted as offline, a server error gets the short fixed pause in key_step, not the doubling
  // one, and shows no refusal notice.
  if (reply.status >= 500 && reply.status <= 599)
    return SttKeyOffline{"HTTP " + std::to_string(reply.status)};
  const json::Json body = stt_key_reply_json(reply);
  if (reply.success()) {
    if (auto key = stt_key_in_reply(body)) return SttKeyGot{SecretText(std::move(*key))};
    // The status is fixed at 200 for any success code, so a 204 without a key is also reported as
    // 200.
    return SttKeyRefused{200, "no transcription key in the reply."};
  }
  // Stands when the body is no object or its detail is missing or not a string.
  std::string detail = "live transcription unavailable";
  if (body.is_object())
    if (auto d = body.find("detail"); d != body.end() && d->is_string())
      detail = d->get<std::string>();
  return SttKeyRefused{static_cast<std::uint16_t>(reply.status), std::move(detail)};
}

SttKeyOutcome ServiceSttKeys::request_key(const CallSession& session, std::stop_token stop) {
  if (!session.http) return SttKeyOffline{"other"};
  return classify_key_reply(request_stt_key(*session.http, session.api_base, session.token.view(),
                                            kKeyRequestLimit, std::move(stop)));
}

void sleep_before_retry(nanoseconds duration, const std::atomic<bool>& stopping,
                        const Clock& clock) {
  // The deadline is fixed once, so late wake-ups do not add up. A 600 ms pause sleeps 250, 250 and
  // 100 ms.
  const SteadyTime deadline = clock.now() + duration;
  for (;;) {
    if (stopping.load()) return;
    const SteadyTime now = clock.now();
    if (now >= deadline) return;
    clock.sleep_until(std::min(deadline, now + kStopCheck), {});
  }
}

void ChannelRetry::log(const std::string& text) const {
  session_.app.write_log("[interview] " + std::string(side_text(side_)) + ": " + text);
}

milliseconds ChannelRetry::attempt_pause() const {
  // Grows in a straight line up to a cap: 500 ms after one attempt, 2 s after four, 3 s from the
  // sixth on.
  return kRetryStep * std::min<std::uint32_t>(state_.attempts, 6);
}

ChannelRetry::KeyStep ChannelRetry::key_step(SttKeySource& keys, SecretText& key,
                                             std::stop_token stop) {
  SttKeyOutcome outcome = keys.request_key(session_, stop);
  if (stop.stop_requested() && !std::holds_alternative<SttKeyGot>(outcome))
    return KeyStep::Retry;  // the call is stopping; the next cycle ends the channel
  if (auto* got = std::get_if<SttKeyGot>(&outcome)) {
    set_server_connection(session_, false);
    // A key ends the run of refusals: the next one waits 10 s again and is shown even if its text
    // is the same as before.
    state_.retry_delay = kFirstRefusalPause;
    state_.shown_refusal.reset();
    key = std::move(got->key);
    return KeyStep::Key;
  }
  if (auto* off = std::get_if<SttKeyOffline>(&outcome)) {
    log("no transcription key (offline: " + off->reason + ")");
    // retry_delay and shown_refusal stay as they are, so an outage between two equal refusals
    // neither shortens the back-off nor repeats the notice.
    set_server_connection(session_, true);
    pause(kOfflinePause);
    return KeyStep::Retry;
  }
  auto& refused = std::get<SttKeyRefused>(outcome);
  log("no transcription key: HTTP " + std::to_string(refused.status) + " " +
      outside_text(refused.detail) + " (next try in " +
      std::to_string(duration_cast<seconds>(state_.retry_delay).count()) + "s)");
  // Leaves before the notice and the pause, since asking again with the same token is pointless
  // once the user is signed out.
  if (refused.status == 401) {
    end_call(session_, EndReason::SignedOut);
    return KeyStep::End;
  }
  std::pair<std::uint16_t, std::string> this_refusal{refused.status, refused.detail};
  // An empty shown_refusal differs from every pair, so the first refusal is shown; after that only
  // a changed status or text is.
  if (state_.shown_refusal != this_refusal) {
    session_.app.emit_event(kInterviewErrorEvent, "Live transcription stopped: " + refused.detail +
                                                      " The recording on this computer continues.");
    state_.shown_refusal = std::move(this_refusal);
  }
  // Pauses first and doubles afterwards, which matches the delay logged above: 10, 20, 40, 80,
  // 160, then 300 s each time.
  pause(state_.retry_delay);
  state_.retry_delay = std::min<milliseconds>(state_.retry_delay * 2,
                                              duration_cast<milliseconds>(kLongestRefusalPause));
  return KeyStep::Retry;
}

void ChannelRetry::connect_timed_out(seconds limit) {
  // The time limit itself has already spaced the tries, but the count still lengthens the pause
  // after a later failure.
  ++state_.attempts;
  log("transcription connect timed out after " + std::to_string(limit.count()) + "s (attempt " +
      std::to_string(state_.attempts) + "); retrying");
}

void ChannelRetry::connect_failed(const std::string& error) {
  ++state_.attempts;
  log("transcription connect failed (attempt " + std::to_string(state_.attempts) + "): " + error);
  pause(attempt_pause());
}

void ChannelRetry::connection_ended(nanoseconds lasted, bool got_tokens,
                                    const std::optional<std::string>& close_reason) {
  // Either sign is enough: a connection of 2 s that delivered tokens clears both counts.
  if (lasted >= kStableConnection || got_tokens) {
    state_.attempts = 0;
    state_.quick_closes = 0;
    return;
  }
  // A close during the stop is expected, so it is neither counted nor followed by a pause.
  if (session_.capture_stop->load()) return;
  count_quick_disconnect(close_reason);
}

void ChannelRetry::count_quick_disconnect(const std::optional<std::string>& reason) {
  ++state_.attempts;
  ++state_.quick_closes;
  // Tests for equality, so the notice appears once per streak; later closes stay quiet until a
  // good connection resets the count.
  if (state_.quick_closes == kQuickClosesWarned) {
    log("transcription closed " + std::to_string(state_.quick_closes) +
        " times right after connecting (" + (reason ? *reason : std::string("no error given")) +
        ")");
    const std::string slot = reason ? " (Soniox " + *reason + ")" : std::string();
    session_.app.emit_event(kInterviewErrorEvent,
                            "Live transcription keeps disconnecting" + slot +
                                ". Still trying; the recording on this computer continues.");
  }
  // attempts also holds failed connects, so two of those and one quick close wait 1.5 s.
  pause(attempt_pause());
}

}  // namespace tv::call
