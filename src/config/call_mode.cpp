/*
 * Maps call modes to their names and back; mode_name holds the only spelling, and the lookups
 * search it through kCallModes.
 */
#include "config/call_mode.h"

namespace tv {

std::string_view mode_name(CallMode mode) {
  switch (mode) {
    case CallMode::Interview:
      return "interview";
    case CallMode::Behavioral:
      return "behavioral";
    case CallMode::Coding:
      return "coding";
    case CallMode::SystemDesign:
      return "system_design";
    case CallMode::Meeting:
      return "meeting";
  }
  // Reached only by a value outside the enumeration, since each listed mode returns above.
  return "meeting";
}

std::optional<CallMode> call_mode_named(std::string_view name) {
  for (CallMode m : kCallModes)
    if (mode_name(m) == name) return m;
  return std::nullopt;
}

std::optional<CallMode> call_mode_or_older_named(std::string_view name) {
  if (name == kOlderMeetingModeName) return CallMode::Meeting;
  return call_mode_named(name);
}

}  // namespace tv
