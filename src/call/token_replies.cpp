/*
 * Turns utterances closed by the token parser into transcript lines. At the end of a connection
 * handle_stt_reply unpacks replies through read_stt_reply, runs their tokens through the
 * accumulator and gives the closed utterances to label_token_speakers. That function puts an
 * utterance on the call's time line and chooses its way out: a `them` line leaves at once if its
 * name is known, while an unnamed one and a `you` line go to a background task. Such tasks are
 * counted in the session's lines_in_flight.
 */
#include "call/token_replies.h"

#include <nlohmann/json.hpp>

#include "call/channel_config.h"
#include "call/final_lines.h"

namespace tv::call {

using namespace std::chrono;

std::uint64_t call_time_ms(const CallSession& session) {
  const SteadyTime now = session.app.clock->now();
  // The result is unsigned, so a reading before the start would wrap to a huge number instead of
  // going negative.
  if (now <= session.start_instant) return 0;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(now - session.start_instant).count());
}

void label_token_speakers(CallSession& s, const std::vector<TrackRun>& time_map, SpeakerSide side,
                          Utterance u) {
  const std::uint64_t now_ms = call_time_ms(s);
  const auto [t0, t1] = map_utterance_to_track(u, time_map, now_ms);
  std::optional<std::string> fallback;
  if (u.speaker) fallback = speaker_label(*u.speaker);
  auto self = s.self.lock();
  if (side == SpeakerSide::You) {
    if (!self) return;  // the session is going: nobody takes lines any more
    // Raised before the task starts, so a reader of the counter can't miss a line whose task has
    // not run yet.
    s.lines_in_flight.fetch_add(1);
    auto unit = std::make_shared<LineInFlight>(self);
    s.app.start_task([unit, text = std::move(u.text), t0 = t0, t1 = t1]() mutable {
      drop_speaker_echo(*unit, std::move(text), t0, t1);
    });
    return;
  }
  const SteadyTime labelled = s.app.clock->now();
  // Stored before the name is asked for, so `you` lines can be compared with a text whose speaker
  // is still pending.
  s.recent_them_texts.with([&](std::deque<std::pair<SteadyTime, std::string>>& recent) {
    recent.emplace_back(labelled, u.text);
    while (recent.size() > kRecentThemTexts) recent.pop_front();
  });
  SpeakerLabelAnswer answer = call_speaker_name(s.voice, u, t0, t1);
  if (auto* named = std::get_if<std::optional<std::string>>(&answer)) {
    emit_call_segment(s, SpeakerSide::Them, std::move(*named), std::move(u.text), t0, t1);
    return;
  }
  if (!self) return;
  s.lines_in_flight.fetch_add(1);
  auto unit = std::make_shared<LineInFlight>(self);
  s.app.start_task([unit, pending = std::get<PendingSpeakerLabel>(std::move(answer)),
                    fallback = std::move(fallback), text = std::move(u.text), t0 = t0,
                    t1 = t1]() mutable {
    deliver_line(*unit, std::move(pending), std::move(fallback), std::move(text), t0, t1);
  });
}

std::optional<SttReply> read_stt_reply(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return std::nullopt;
  const json::Json& j = *parsed;
  SttReply r;
  // Valid JSON of another kind, such as `[]`, gives an empty reply, not nullopt.
  if (!j.is_object()) return r;
  if (auto m = j.find("error_message"); m != j.end() && m->is_string()) {
    r.is_error = true;
    r.error_message = m->get<std::string>();
    auto code = j.find("error_code");
    r.error_code = json_form(code == j.end() ? nullptr : &*code);
  }
  if (auto t = j.find("tokens"); t != j.end() && t->is_array()) r.tokens = *t;
  if (auto f = j.find("finished"); f != j.end() && f->is_boolean()) r.finished = f->get<bool>();
  return r;
}

void handle_stt_reply(CallSession& s, ws::IncomingChannel& incoming, TokenAccumulator& words,
                      const std::vector<TrackRun>& time_map, SpeakerSide side) {
  const Clock& clock = *s.app.clock;
  const SteadyTime deadline = clock.now() + kDrainLimit;
  while (clock.now() < deadline) {
    auto msg = incoming.recv_until(clock.now() + kDrainWait, {}, clock);
    // Silence for one wait ends the drain, so a quiet server costs 300 ms and not the full limit.
    if (!msg) return;
    if (std::holds_alternative<ws::StreamEnded>(*msg) ||
        std::holds_alternative<ws::TransportError>(*msg))
      return;
    auto* text = std::get_if<ws::TextMessage>(&*msg);
    if (!text) continue;
    auto reply = read_stt_reply(text->data);
    if (!reply) continue;
    TokenReading reading = parse_stt_tokens(words, reply->tokens);
    for (auto& u : reading.finished) label_token_speakers(s, time_map, side, std::move(u));
    // Tested after the tokens are handled, so words that arrive in the finishing reply still
    // become lines.
    if (reply->finished) return;
  }
}

}  // namespace tv::call
