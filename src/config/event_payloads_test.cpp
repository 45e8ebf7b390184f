/*
 * Compares the JSON of the event records with exact texts, so that a renamed, moved or dropped key
 * fails a check. The enumeration names are checked directly where no record text covers them.
 */
#include "config/event_payloads.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace tv {
namespace {

template <class T>
std::string text(const T& value) {
  // Picks the to_json overload of the value's type; the compact text also shows key order, which
  // comparing parsed JSON could hide.
  return json::dump_compact(to_json(value));
}

TEST(EventPayloads, GoldenForms) {
  EXPECT_EQ(text(PreviewUpdate{"Hello", " wor", PreviewState::Listening, std::nullopt}),
            R"({"final":"Hello","partial":" wor","state":"listening"})");
  // With a value, "message" appears as the last key, and the quotes inside it are escaped; in the
  // case above the key is missing altogether.
  EXPECT_EQ(text(PreviewUpdate{"", "", PreviewState::Error, "no \"mic\""}),
            R"({"final":"","partial":"","state":"error","message":"no \"mic\""})");

  EXPECT_EQ(text(PlatformInfo{}),
            R"({"os":"linux","hotkeyLabel":"Ctrl+Super","needsAccessibility":false,)"
            R"("needsSystemAudioPermission":false,"agentMode":true,"holdKeySeen":true})");

  EXPECT_EQ(text(ChannelState{SpeakerSide::Them, true}), R"({"speaker":"them","connected":true})");

  EXPECT_EQ(text(LiveCallInfo{"s1", "interview", 65}),
            R"({"id":"s1","mode":"interview","elapsed_secs":65})");
  EXPECT_EQ(text(std::optional<LiveCallInfo>{}), "null");

  EXPECT_EQ(text(AnswerStart{"Why?", "short"}), R"({"question":"Why?","depth":"short"})");

  // The values go in by position, so a field added in the middle of CallStopped shifts those after
  // it.
  CallStopped stopped{"rec",        "s1",  "meeting",    42,    true,
                      std::nullopt, false, std::nullopt, false, false};
  EXPECT_EQ(text(stopped), R"({"id":"rec","session_id":"s1","mode":"meeting","secs":42,)"
                           R"("saved":true,"reason":null,"left":false,"recording_id":null,)"
                           R"("needs_recovery":false,"discarded":false})");
  stopped.reason = "signed-out";
  stopped.recording_id = "r-1";
  stopped.left = true;
  auto j = to_json(stopped);
  // Still ten keys once the optional ones hold values: null before, text now.
  EXPECT_EQ(j.size(), 10u);
  EXPECT_EQ(j["reason"], "signed-out");
  EXPECT_EQ(j["recording_id"], "r-1");
}

TEST(EventPayloads, LevelIsShortestFloatOrNull) {
  struct Case {
    float level;
    const char* want;
  } cases[] = {
      {0.1f, R"({"speaker":"you","level":0.1})"},
      {0.0f, R"({"speaker":"you","level":0.0})"},
      {1.0f / 3.0f, R"({"speaker":"you","level":0.33333334})"},
      {std::numeric_limits<float>::quiet_NaN(), R"({"speaker":"you","level":null})"},
      {std::numeric_limits<float>::infinity(), R"({"speaker":"you","level":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(AudioLevel{SpeakerSide::You, c.level}), c.want);
}

TEST(EventPayloads, EnumerationNames) {
  EXPECT_EQ(log_name(CallEndKind::End), "End");
  EXPECT_EQ(log_name(CallEndKind::EndedElsewhere), "EndedElsewhere");
  EXPECT_EQ(log_name(CallEndKind::Leave), "Leave");
  EXPECT_EQ(json_name(PreviewState::Finishing), "finishing");
  EXPECT_EQ(json_name(PreviewState::Done), "done");
}

}  // namespace
}  // namespace tv
