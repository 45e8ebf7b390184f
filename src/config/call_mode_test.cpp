/*
 * Checks the mode names in both directions and which names are refused.
 */
#include "config/call_mode.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(CallMode, EachNameReadsBackAsItsMode) {
  // Two modes sharing a name would fail here, as the lookup returns the first match. A mode left
  // out of kCallModes is not visited.
  for (CallMode m : kCallModes) EXPECT_EQ(call_mode_named(mode_name(m)), m);
  EXPECT_EQ(mode_name(CallMode::SystemDesign), "system_design");
  EXPECT_EQ(mode_name(CallMode::Meeting), "meeting");
}

TEST(CallMode, SalesIsTheMeetingOnlyWhereTheOlderNameCounts) {
  EXPECT_EQ(call_mode_named("sales"), std::nullopt);
  EXPECT_EQ(call_mode_or_older_named("sales"), CallMode::Meeting);
  EXPECT_EQ(call_mode_or_older_named("coding"), CallMode::Coding);
}

TEST(CallMode, OtherNamesAreNoMode) {
  // Matching is exact over the whole name: a capital, a hyphen for the underscore or one extra
  // letter is enough to refuse it.
  for (std::string_view n : {"", "general", "Meeting", "system-design", "meetingx"}) {
    EXPECT_EQ(call_mode_named(n), std::nullopt) << n;
    EXPECT_EQ(call_mode_or_older_named(n), std::nullopt) << n;
  }
}

TEST(CallMode, OnlyTheMeetingIsOutsideTheInterviewFamily) {
  for (CallMode m : kCallModes) EXPECT_EQ(is_interview_family(m), m != CallMode::Meeting);
}

}  // namespace
}  // namespace tv
