/*
 * Passes URL escaping and mode checks on to the shared text and call-mode helpers.
 */
#include "call/call_text.h"

#include "config/call_mode.h"
#include "runtime/text.h"

namespace tv::call {

std::string percent_encode_segment(std::string_view segment) {
  return text::percent_encode(segment);
}

bool is_call_mode(std::string_view mode) { return call_mode_or_older_named(mode).has_value(); }

// An unknown mode gives an empty optional, which never equals Meeting, so the answer is false.
bool is_meeting_mode(std::string_view mode) {
  return call_mode_or_older_named(mode) == CallMode::Meeting;
}

}  // namespace tv::call
