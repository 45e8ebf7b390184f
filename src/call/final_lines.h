// The final lines that cannot be settled when their words arrive, each
// finished by a task of its own: a `them` line whose speaker the voice book
// is still matching (emitted with the book's name, or with the service's
// label), a `you` line held back briefly and dropped when it only repeats
// what the other side just said, and the second pass of a merge of two
// people.
//
// Threads: each runs as one detached task on the task runtime; the caller
// raises lines_in_flight before starting the first two, and the task lowers
// it however it ends (also when it is dropped without running).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "call/call_seams.h"
#include "call/call_session.h"

namespace tv::call {

inline constexpr auto kEchoHoldBack = std::chrono::milliseconds(1500);
inline constexpr auto kSpeakerEchoWindow = std::chrono::seconds(12);
inline constexpr auto kMergeSecondPass = std::chrono::seconds(5);

// Holds one unit of the session's lines_in_flight and gives it back when it goes.
class LineInFlight {
 public:
  explicit LineInFlight(std::shared_ptr<CallSession> session);
  ~LineInFlight();
  LineInFlight(const LineInFlight&) = delete;
  LineInFlight& operator=(const LineInFlight&) = delete;
  CallSession& session() const { return *session_; }

 private:
  std::shared_ptr<CallSession> session_;
};

// Waits for the voice book's name (the service's label when it has none),
// then emits the `them` line.
void deliver_line(LineInFlight& unit, PendingSpeakerLabel pending,
                  std::optional<std::string> fallback, std::string text, std::uint64_t t0_ms,
                  std::uint64_t t1_ms);

// After 1.5 s: dropped when it echoes a `them` text of the last 12 whole
// seconds or the other side's unfinished words, else emitted.
void drop_speaker_echo(LineInFlight& unit, std::string text, std::uint64_t t0_ms,
                       std::uint64_t t1_ms);

// One relabel request at once; 5 s later, unless the call is stopping, the
// local lines once more and a second request.
using SendRelabel =
    std::function<void(CallSession&, const std::string& from, const std::string& to)>;
void apply_people_merge(const std::shared_ptr<CallSession>& session, const std::string& from,
                        const std::string& to, const SendRelabel& send_relabel);

}  // namespace tv::call
