// The call modes: the one list of them, and their names in settings, links,
// the service's replies and the pages (whose module is generated from this).
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tv {

// Listed in the order the pages show them: the interview family first.
enum class CallMode { Interview, Behavioral, Coding, SystemDesign, Meeting };

inline constexpr std::array<CallMode, 5> kCallModes = {
    CallMode::Interview, CallMode::Behavioral, CallMode::Coding, CallMode::SystemDesign,
    CallMode::Meeting};

// The older name of "meeting", still found in settings, links and the
// service's call records.
inline constexpr std::string_view kOlderMeetingModeName = "sales";

// "interview", "behavioral", "coding", "system_design", "meeting".
std::string_view mode_name(CallMode mode);

// The mode of exactly one of those names; the older "sales" is not one.
std::optional<CallMode> call_mode_named(std::string_view name);

// As call_mode_named, and "sales" is the meeting.
std::optional<CallMode> call_mode_or_older_named(std::string_view name);

// Every mode but the meeting: the call answers the questions the user is asked.
constexpr bool is_interview_family(CallMode mode) { return mode != CallMode::Meeting; }

}  // namespace tv
