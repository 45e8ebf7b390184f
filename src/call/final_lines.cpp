/*
 * Finishes work that has to wait before its outcome is known: a line waiting for a name, a line
 * held back as a possible echo, and the repeat of a merge. Each function blocks the thread it runs
 * on, through a future or a clock sleep. The two line functions borrow a LineInFlight, which must
 * live until the line is emitted or dropped, because the call's stop waits for that count to reach
 * zero.
 */
#include "call/final_lines.h"

#include <future>
#include <vector>

#include "call/call_lines.h"
#include "call/echo_filter.h"
#include "runtime/text.h"

namespace tv::call {

using namespace std::chrono;

// Does not raise the count itself; a unit built without the caller's raise would leave the count
// one too low.
LineInFlight::LineInFlight(std::shared_ptr<CallSession> session) : session_(std::move(session)) {}
LineInFlight::~LineInFlight() { session_->lines_in_flight.fetch_sub(1); }

void deliver_line(LineInFlight& unit, PendingSpeakerLabel pending,
                  std::optional<std::string> fallback, std::string text, std::uint64_t t0_ms,
                  std::uint64_t t1_ms) {
  std::optional<std::string> name;
  try {
    // The voice book completes it after the match or at its deadline, and
    // a book that goes away breaks it: then the label stands.
    name = pending.label.get();
  } catch (const std::future_error&) {
  }
  // Covers both a broken promise and a match that ended without a name.
  if (!name) name = std::move(fallback);
  emit_call_segment(unit.session(), SpeakerSide::Them, std::move(name), std::move(text), t0_ms,
                    t1_ms);
}

void drop_speaker_echo(LineInFlight& unit, std::string text, std::uint64_t t0_ms,
                       std::uint64_t t1_ms) {
  CallSession& s = unit.session();
  const Clock& clock = *s.app.clock;
  // An immediate check could miss the original, whose words may arrive after the microphone's copy
  // of them.
  clock.sleep_for(kEchoHoldBack, {});
  const SteadyTime now = clock.now();
  std::vector<std::string> candidates =
      s.recent_them_texts.with([&](std::deque<std::pair<SteadyTime, std::string>>& recent) {
        std::vector<std::string> out;
        for (const auto& [at, t] : recent) {
          // Age is cut to whole seconds, so a text 11.9 s old still counts and one of 12.0 s does
          // not. A text stamped later than now gets age zero.
          const auto age = now > at ? duration_cast<seconds>(now - at) : seconds(0);
          if (age < kSpeakerEchoWindow) out.push_back(t);
        }
        return out;
      });
  std::string pending = s.partial_them.copy();
  // The other side may still be in mid-sentence, with the echoed words not yet in a final text.
  if (!pending.empty()) candidates.push_back(std::move(pending));
  if (is_speaker_echo(text, candidates)) {
    s.app.write_log("[interview] dropped an echo of the speakers (" +
                    std::to_string(tv::text::code_point_count(text)) + " chars)");
    return;
  }
  emit_call_segment(s, SpeakerSide::You, std::nullopt, std::move(text), t0_ms, t1_ms);
}

void apply_people_merge(const std::shared_ptr<CallSession>& session, const std::string& from,
                        const std::string& to, const SendRelabel& send_relabel) {
  if (send_relabel) send_relabel(*session, from, to);
  // Lines that still arrive under the old name during this wait are caught by the second pass.
  session->app.clock->sleep_for(kMergeSecondPass, {});
  if (session->capture_stop->load()) return;
  relabel_lines(*session, from, to);
  if (send_relabel) send_relabel(*session, from, to);
}

}  // namespace tv::call
