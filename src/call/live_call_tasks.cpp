/*
 * Carries a running call's lines to the service, keeps the session alive, and takes the call
 * through its stop. The tasks meet only in the session: the sender empties pending_lines and notes
 * each contact, and the heartbeat reads that note to skip needless requests. stop_call_session
 * raises capture_stop, which ends the heartbeat and limits the sender's retries, then waits for
 * lines_in_flight and after that for pending_lines. That order matters, because a line in flight
 * may still join the queue, and the end request should follow the last line.
 */
#include "call/live_call_tasks.h"

#include "call/call_events.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "call/call_text.h"
#include "call/server_contact.h"
#include "runtime/required.h"

namespace tv::call {

namespace {

using Ms = std::chrono::milliseconds;

// One request of the running call with its own time limit, on the call's
// client (a call without one gets the transport failure "other").
http::Reply send_call_request(const CallSession& s, std::string method, std::string url, Ms timeout,
                              std::optional<std::string> json_body = std::nullopt) {
  if (!s.http) {
    http::Reply r;
    r.failure = http::Reply::Failure::Other;
    r.error = "no client";
    return r;
  }
  http::Request req;
  req.method = std::move(method);
  req.url = std::move(url);
  req.headers.push_back(http::bearer_header(s.token.view()));
  if (json_body) {
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = std::move(*json_body);
  } else if (req.method == "POST") {
    req.body = std::string();  // Content-Length 0
  }
  req.timeout = timeout;
  return s.http->send(req);
}

std::uint64_t whole_ms(SteadyTime::duration d) {
  // Negative spans become 0 before the unsigned cast, which would otherwise turn them into huge
  // numbers.
  return d.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::floor<Ms>(d).count());
}

std::size_t queue_length(CallSession& s) {
  return s.pending_lines.with([](std::deque<json::Json>& q) { return q.size(); });
}

void drop_front(CallSession& s, std::size_t n) {
  s.pending_lines.with([&](std::deque<json::Json>& q) {
    // Capped at the present length, so erasing never runs past the end of a queue that has become
    // shorter.
    q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(std::min(n, q.size())));
  });
}

bool refused_for_good(int status) {
  // Repeating the same request would not help with these. Other failures, such as 429 or any 5xx,
  // are retried.
  return status == 400 || status == 401 || status == 403 || status == 404 || status == 410 ||
         status == 422;
}

}  // namespace

std::string_view call_end_kind_name(CallEndKind kind) {
  switch (kind) {
    case CallEndKind::EndedElsewhere:
      return "EndedElsewhere";
    case CallEndKind::Leave:
      return "Leave";
    default:
      return "End";
  }
}

void drain_channel_audio(CallApp, std::shared_ptr<CallSession>, SpeakerSide,
                         AudioQueueReceiver audio) {
  // Reads on and discards until the queue reports its end, so the audio does not pile up.
  while (audio.recv()) {
  }
}

LiveCallTasks::LiveCallTasks(Parts parts) : parts_(std::move(parts)) {
  required(parts_.slot, "the call slot");
  required(parts_.stopping, "the stopping calls");
  required(parts_.shell, "the call's shell");
  // Without a channel of its own the call still consumes its audio, and run_transcription_channel
  // can call parts_.channel unchecked.
  if (!parts_.channel) parts_.channel = drain_channel_audio;
}

void LiveCallTasks::run_transcription_channel(CallApp app, std::shared_ptr<CallSession> session,
                                              SpeakerSide side, AudioQueueReceiver audio) {
  parts_.channel(std::move(app), std::move(session), side, std::move(audio));
}

// Lines are copied out of the queue and removed only once the service has taken or refused them,
// so a failed try loses nothing and keeps their order. This relies on line_sender_running allowing
// one sender at a time: two would send the same front lines and then each remove a batch.
void LiveCallTasks::run_line_sender(std::shared_ptr<CallSession> session) {
  CallSession& s = *session;
  const Clock& clock = *s.app.clock;
  const auto& t = parts_.timings;
  const std::string url = call_session_url(s.api_base, s.id, "/segments");
  Ms delay = t.first_backoff;
  std::uint32_t failures = 0;
  for (;;) {
    json::Json batch = json::Json::array();
    s.pending_lines.with([&](std::deque<json::Json>& q) {
      for (std::size_t i = 0; i < q.size() && i < kLineBatch; ++i) batch.push_back(q[i]);
    });
    if (batch.empty()) {
      // Clear the flag before the last look: a line queued after it starts
      // a sender of its own, one queued before it is seen here.
      s.line_sender_running.store(false);
      if (queue_length(s) == 0) return;
      // If the flag is already set again, another sender has taken over and this one leaves.
      // Otherwise it has just reclaimed the flag and goes on with the line it saw.
      if (s.line_sender_running.exchange(true)) return;
      continue;
    }
    const std::size_t size = batch.size();
    json::Json body = json::Json::object();
    body["segments"] = std::move(batch);
    const http::Reply reply = send_call_request(s, "POST", url, t.segments_timeout, body.dump());

    if (reply.success()) {
      s.last_contact_ms.store(now_unix_ms(clock));
      // The heartbeat measures from this value, so steady line traffic replaces its requests.
      s.last_contact_ticks.store(clock.now().time_since_epoch().count());
      // A reply whose body broke off or is not JSON still took the lines.
      if (reply.outcome == http::Outcome::Complete) {
        if (auto parsed = json::parse_bounded(reply.body)) apply_server_speaker_names(s, *parsed);
      }
      // Removes by count, which is right only while new lines join at the back during the request.
      drop_front(s, size);
      if (failures != 0)
        s.app.write_log("[interview] sent " + std::to_string(size) + " line(s) after " +
                        std::to_string(failures) + " failed tries");
      set_server_connection(s, false);
      // A success ends the streak, so the warnings and the back-off start over with the next
      // failure.
      failures = 0;
      delay = t.first_backoff;
      continue;
    }

    if (reply.has_status() && refused_for_good(reply.status)) {
      // Only a status that maps to an end reason ends the call. Any other refusal costs just this
      // batch, and the loop goes on with the lines behind it.
      const auto reason = end_reason_for_status(reply.status);
      if (reason) mark_for_saved_audio_transcript(s, "lines-refused");
      drop_front(s, size);
      s.app.write_log("[interview] server refused " + std::to_string(size) + " line(s) (HTTP " +
                      std::to_string(reply.status) + "); not retrying");
      if (reason) end_call(s, *reason);
      continue;
    }

    const std::string failure = reply.has_status() ? "HTTP " + std::to_string(reply.status)
                                                   : std::string(describe_http_error(reply));
    ++failures;
    const bool stopping = s.capture_stop->load();
    // Equality reports the trouble once per streak, at the fourth failure in a row; during a stop
    // it is not reported.
    if (failures == 4 && !stopping) set_server_connection(s, true);
    // Logs failures 1, 10, 20 and so on, so that a long outage does not flood the log.
    if (failures == 1 || failures % 10 == 0)
      s.app.write_log("[interview] couldn't send lines (" + failure + "); " +
                      std::to_string(queue_length(s)) + " waiting, retrying");
    // Failures from before the stop count too: after ten of them, the first failure that sees the
    // stop gives up. A streak that begins during the stop gets four tries.
    if (stopping && failures > 3) {
      const std::size_t dropped = s.pending_lines.with([](std::deque<json::Json>& q) {
        const std::size_t n = q.size();
        // Empties the whole queue, not just this batch, which also releases the stop waiting for
        // it to drain.
        q.clear();
        return n;
      });
      s.app.write_log("[interview] gave up on " + std::to_string(dropped) +
                      " unsent line(s) after the session ended");
      // Lines the service never got: the transcript must come from the audio.
      if (dropped > 0) mark_for_saved_audio_transcript(s, "lines-unsent");
      s.line_sender_running.store(false);
      return;
    }
    // The wait doubles after each failure up to longest_backoff, and a success sets it back to
    // first_backoff.
    clock.sleep_for(delay, {});
    delay = std::min<Ms>(delay * 2, t.longest_backoff);
  }
}

void LiveCallTasks::run_heartbeat(std::shared_ptr<CallSession> session) {
  CallSession& s = *session;
  const Clock& clock = *s.app.clock;
  const auto& t = parts_.timings;
  const std::string url = call_session_url(s.api_base, s.id, "/heartbeat");
  std::uint32_t failures = 0;
  for (;;) {
    if (s.capture_stop->load()) return;
    // The sleep ends early only at the stop, which the next look sees.
    const SteadyTime until = clock.now() + t.heartbeat_every;
    // Sleeps in steps of at most t.poll, so a stop is noticed without waiting out the interval.
    while (clock.now() < until && !s.capture_stop->load())
      clock.sleep_until(std::min(until, clock.now() + t.poll), {});
    if (s.capture_stop->load()) return;
    // Measured on the monotonic clock, so a wall clock set back never
    // silences the heartbeat.
    const std::int64_t last = s.last_contact_ticks.load();
    if (last != CallSession::kNoContact) {
      const SteadyTime at{SteadyTime::duration(last)};
      // Starts a whole new interval rather than waiting for the remainder, so the gap after a
      // contact can approach two intervals: one made at a tenth of an interval is 0.9 old at the
      // first look and 1.9 at the second.
      if (clock.now() - at < t.heartbeat_every) continue;
    }
    const http::Reply reply = send_call_request(s, "POST", url, t.heartbeat_timeout);
    if (reply.success()) {
      failures = 0;
      continue;
    }
    // Logs the first failure of a streak and every twentieth. No failure ends the loop or the
    // call, whatever its status; only capture_stop does.
    const bool log = failures == 0 || (failures + 1) % 20 == 0;
    ++failures;
    if (!log) continue;
    if (reply.has_status())
      s.app.write_log("[interview] heartbeat: HTTP " + std::to_string(reply.status));
    else
      s.app.write_log("[interview] heartbeat failed: " + std::string(describe_http_error(reply)));
  }
}

void LiveCallTasks::stop_call_session(CallApp app, CallStopRequest request) {
  // 1. Only the stop that takes the call out of the slot goes on.
  std::shared_ptr<CallSession> session = parts_.slot ? parts_.slot->take() : nullptr;
  // An empty slot means another stop already took the call, so the end request and the stopped
  // event are not repeated.
  if (!session) return;
  CallSession& s = *session;
  const Clock& clock = *app.clock;
  const auto& t = parts_.timings;
  std::optional<StoppingCalls::Guard> guard;
  // Held until this function returns, so the id stays marked through all the waits and requests
  // below.
  if (parts_.stopping) guard.emplace(parts_.stopping->mark(s.id));
  app.write_log("[interview] stopping (" + std::string(call_end_kind_name(request.kind)) +
                "): " + request.reason.value_or("unknown"));
  // Must come before the waits: it ends the heartbeat and lets a failing sender give up instead of
  // retrying without end.
  s.capture_stop->exchange(true);
  const bool meeting = is_meeting_mode(s.mode);
  if (!meeting) {
    parts_.shell->set_answer_keys(false);
    parts_.shell->unlock_ghost_mode_after_call();
  }

  // The last words.
  const SteadyTime stop_instant = clock.now();
  // A line whose words arrive just after the stop gets this time to raise lines_in_flight before
  // the count is first read.
  clock.sleep_for(t.settle, {});
  // The limit runs from stop_instant, so the settle time is part of it.
  while (s.lines_in_flight.load() != 0 && clock.now() - stop_instant < t.last_words)
    clock.sleep_for(t.poll, {});
  if (s.lines_in_flight.load() != 0)
    app.write_log("[interview] stopping without the last words: still transcribing after " +
                  std::to_string(whole_ms(clock.now() - stop_instant)) + "ms");

  // The voice worker ends on a task of its own after its final save; the
  // stop does not wait for it.
  if (s.voice) app.start_task([voice = s.voice] { voice->stop(); });

  // The queued lines.
  const SteadyTime lines_from = clock.now();
  std::size_t unsent = 0;
  for (;;) {
    // The sender does the sending; this loop only watches. If the sender gives up and clears the
    // queue, unsent stays 0 here, and the sender has already marked the session itself.
    if (clock.now() - lines_from >= t.queued_lines) {
      unsent = queue_length(s);
      if (unsent != 0)
        app.write_log("[interview] ending with " + std::to_string(unsent) +
                      " line(s) not yet sent");
      break;
    }
    if (queue_length(s) == 0) break;
    clock.sleep_for(t.poll, {});
  }

  // The end request, only when the call really ends here.
  const SteadyTime request_instant = clock.now();
  // Stays true for the other kinds, which send no end request that could fail.
  bool saved = true;
  if (request.kind == CallEndKind::End) {
    const http::Reply reply =
        send_call_request(s, "POST", call_session_url(s.api_base, s.id, "/end"), t.end_timeout);
    const std::string after = std::to_string(whole_ms(clock.now() - request_instant)) + "ms";
    if (!reply.success()) {
      saved = false;
      if (reply.has_status())
        app.write_log("[interview] end failed: HTTP " + std::to_string(reply.status) + " after " +
                      after);
      else
        app.write_log("[interview] end failed after " + after + ": " +
                      std::string(describe_http_error(reply)));
    }
  }

  const std::optional<EndReason> end_reason = s.end_reason.copy();
  // Only one mark is set here, and a failed end request takes precedence over unsent lines.
  if (!saved)
    mark_for_saved_audio_transcript(s, "not-saved");
  else if (unsent != 0)
    mark_for_saved_audio_transcript(s, "lines-unsent");

  const auto ran = clock.now() - s.start_instant;
  const std::uint64_t secs =
      ran.count() < 0
          ? 0
          : static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(ran).count());
  // Seconds are rounded down, so an interview of 59.9 s counts as 59 and is discarded, while one
  // of 60 s is kept. Meetings are kept at any length.
  const bool discarded = !meeting && secs < 60;
  if (discarded) {
    app.write_log("[call] interview under 1 min (" + std::to_string(secs) + "s): not saved");
    // After a failed end request, or when the call was left or ended elsewhere, the record is not
    // touched.
    if (saved && request.kind == CallEndKind::End) {
      const http::Reply reply = send_call_request(
          s, "DELETE", s.api_base + "/api/interview/records/" + percent_encode_segment(s.id),
          t.delete_timeout);
      // A 404 means there is no record to delete, which is the wanted result, so it is not logged.
      if (reply.has_status() && !reply.success() && reply.status != 404)
        app.write_log("[call] short interview: record delete failed: HTTP " +
                      std::to_string(reply.status));
      else if (!reply.has_status())
        app.write_log("[call] short interview: record delete failed: " +
                      std::string(describe_http_error(reply)));
    }
  }
  // A discarded call asks for no recovery and, further down, reports no recording id, so the event
  // does not point to audio that is not being kept.
  const bool needs_recovery =
      !discarded && s.recording && s.recording->recovery_reason().has_value();
  const std::string ender = end_reason ? std::string(end_reason_text(*end_reason)) : "user";
  app.write_log("[interview] session ended after " + std::to_string(secs) + "s (mode=" + s.mode +
                ", heard: them " + std::to_string(s.heard_them.load()) + " / you " +
                std::to_string(s.heard_you.load()) +
                " sentences, saved: " + (saved ? "true" : "false") + ", ended by: " + ender + ")");
  parts_.shell->refresh_float_visibility();

  tv::CallStopped out;
  // A given, non-empty record id replaces only id; session_id always names the session itself.
  out.id = request.record_id && !request.record_id->empty() ? *request.record_id : s.id;
  out.session_id = s.id;
  out.mode = s.mode;
  out.secs = secs;
  out.saved = saved;
  out.reason = end_reason ? std::string(end_reason_text(*end_reason)) : std::string();
  out.left = request.kind == CallEndKind::Leave;
  if (!discarded && s.recording) out.recording_id = s.recording->id();
  out.needs_recovery = needs_recovery;
  out.discarded = discarded;
  app.emit_event(kInterviewStoppedEvent, out);

  // The recording is finished after the outcome is out, never before it.
  if (s.recording) {
    auto recording = s.recording;
    auto recordings = parts_.recordings;
    auto wake = parts_.wake_cloud_audio;
    // Captures its own copies, because the task may still run after this function has returned and
    // the session is gone.
    app.start_task([app, recording, discarded, recordings, wake] {
      finish_call_audio(app, recording, discarded, recordings, wake);
    });
  }
}

}  // namespace tv::call
