#include "call/call_text.h"

#include "runtime/text.h"

namespace tv::call {

std::string percent_encode_segment(std::string_view segment) {
  return text::percent_encode(segment);
}

bool is_call_mode(std::string_view mode) {
  static constexpr std::string_view kModes[] = {"sales",     "coding",     "meeting",
                                                "interview", "behavioral", "system_design"};
  for (auto m : kModes)
    if (m == mode) return true;
  return false;
}

bool is_meeting_mode(std::string_view mode) { return mode == "meeting" || mode == "sales"; }

}  // namespace tv::call
