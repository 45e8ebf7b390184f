/*
 * Pins the exact JSON text of the transcript and people records, key order included, by comparing
 * compact dumps with literals.
 */
#include "call/call_events.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tv {
namespace {

template <class T>
std::string call_text(const T& value) {
  return json::dump_compact(to_json(value));
}

TEST(CallEvents, TranscriptAndPeopleGoldenForms) {
  EXPECT_EQ(call_text(CallSegment{SpeakerSide::Them, std::nullopt, "Hi"}),
            R"({"speaker":"them","label":null,"text":"Hi"})");
  EXPECT_EQ(call_text(CallSegment{SpeakerSide::You, "Speaker 2", "Ok"}),
            R"({"speaker":"you","label":"Speaker 2","text":"Ok"})");

  // The second time is the largest 64-bit unsigned value, so a detour through a signed or
  // floating-point number would change the digits and fail the test.
  PeopleUpdate people{{{"Speaker 1", 1200}, {"Speaker 2", 18446744073709551615u}}, {}};
  EXPECT_EQ(call_text(people),
            R"({"people":[{"label":"Speaker 1","first_ms":1200},)"
            R"({"label":"Speaker 2","first_ms":18446744073709551615}],"merged":[]})");
  people.merged.push_back({"Speaker 2", "Speaker 1"});
  EXPECT_NE(call_text(people).find(R"("merged":[{"from":"Speaker 2","to":"Speaker 1"}])"),
            std::string::npos);
}

}  // namespace
}  // namespace tv
