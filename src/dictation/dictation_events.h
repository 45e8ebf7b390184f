// The events a dictation sends to the pages, besides those of its capture
// (audio/audio_events.h).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "audio/audio_events.h"
#include "bridge/page_events.h"
#include "config/event_payloads.h"

namespace tv {

// Why a held dictation is not sent yet.
enum class GateReason { Offline, Server, SignIn, Upgrade };
std::string_view json_name(GateReason reason);  // "offline", "server", "sign_in", "upgrade"
std::string_view log_name(GateReason reason);   // "Offline", "Server", "SignIn", "Upgrade"
constexpr std::array<GateReason, 4> page_values(GateReason) {
  return {GateReason::Offline, GateReason::Server, GateReason::SignIn, GateReason::Upgrade};
}

enum class HeldPhase { None, Sending, Ready, Waiting };
std::string_view json_name(HeldPhase phase);  // "none", "sending", "ready", "waiting"
constexpr std::array<HeldPhase, 4> page_values(HeldPhase) {
  return {HeldPhase::None, HeldPhase::Sending, HeldPhase::Ready, HeldPhase::Waiting};
}

// The held dictation: {"phase":…,"why":…}; `why` is null when absent and
// holds a value only while waiting.
struct HeldState {
  HeldPhase phase = HeldPhase::None;
  std::optional<GateReason> why;
  bool operator==(const HeldState&) const = default;
  TV_PAGE_RECORD(HeldState, TV_KEY(phase, "phase"), TV_KEY(why, "why"));
};

// The page form (as bridge::to_page_json writes it).
json::Json to_json(const HeldState& value);

// A start was refused until the program is updated.
inline constexpr bridge::Event<bridge::Null> kUpdateRequiredEvent{"update-required"};
inline constexpr bridge::Event<bridge::Null> kRecordingStoppedEvent{"recording-stopped"};
inline constexpr bridge::Event<bridge::Null> kTranscribingStartedEvent{"transcribing-started"};
// The stop found nothing to send (no recording ran).
inline constexpr bridge::Event<bridge::Null> kTranscribingCancelledEvent{"transcribing-cancelled"};
// The text of a finished dictation.
inline constexpr bridge::Event<std::string> kTranscriptionResultEvent{"transcription-result"};
inline constexpr bridge::Event<HeldState> kHeldChangedEvent{"held-changed"};
// A held dictation's text is on the clipboard for the user to paste.
inline constexpr bridge::Event<bridge::Null> kHeldCopiedEvent{"held-copied"};
// How many recordings wait for delivery.
inline constexpr bridge::Event<std::size_t> kPendingChangedEvent{"pending-changed"};
// A recording left by an earlier run was delivered.
inline constexpr bridge::Event<bridge::Null> kRecordingRecoveredEvent{"recording-recovered"};
// The call key was pressed: the bar starts or stops the call.
inline constexpr bridge::Event<bridge::Null> kInterviewToggleRequestedEvent{
    "interview-toggle-requested"};

}  // namespace tv
