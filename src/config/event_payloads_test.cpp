#include "config/event_payloads.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace tv {
namespace {

template <class T>
std::string text(const T& value) {
  return json::dump_compact(to_json(value));
}

TEST(EventPayloads, GoldenForms) {
  EXPECT_EQ(text(HeldState{}), R"({"phase":"none","why":null})");
  EXPECT_EQ(text(HeldState{HeldPhase::Waiting, GateReason::SignIn}),
            R"({"phase":"waiting","why":"sign_in"})");
  EXPECT_EQ(text(HeldState{HeldPhase::Sending, std::nullopt}), R"({"phase":"sending","why":null})");

  EXPECT_EQ(text(PreviewUpdate{"Hello", " wor", PreviewState::Listening, std::nullopt}),
            R"({"final":"Hello","partial":" wor","state":"listening"})");
  EXPECT_EQ(text(PreviewUpdate{"", "", PreviewState::Error, "no \"mic\""}),
            R"({"final":"","partial":"","state":"error","message":"no \"mic\""})");

  EXPECT_EQ(text(PlatformInfo{}),
            R"({"os":"linux","hotkeyLabel":"Ctrl+Super","needsAccessibility":false,)"
            R"("needsSystemAudioPermission":false,"agentMode":true,"holdKeySeen":true})");

  EXPECT_EQ(text(CallSegment{SpeakerSide::Them, std::nullopt, "Hi"}),
            R"({"speaker":"them","label":null,"text":"Hi"})");
  EXPECT_EQ(text(CallSegment{SpeakerSide::You, "Speaker 2", "Ok"}),
            R"({"speaker":"you","label":"Speaker 2","text":"Ok"})");

  EXPECT_EQ(text(ChannelState{SpeakerSide::Them, true}), R"({"speaker":"them","connected":true})");

  PeopleUpdate people{{{"Speaker 1", 1200}, {"Speaker 2", 18446744073709551615u}}, {}};
  EXPECT_EQ(text(people), R"({"people":[{"label":"Speaker 1","first_ms":1200},)"
                          R"({"label":"Speaker 2","first_ms":18446744073709551615}],"merged":[]})");
  people.merged.push_back({"Speaker 2", "Speaker 1"});
  EXPECT_NE(text(people).find(R"("merged":[{"from":"Speaker 2","to":"Speaker 1"}])"),
            std::string::npos);

  EXPECT_EQ(text(LiveCallInfo{"s1", "interview", 65}),
            R"({"id":"s1","mode":"interview","elapsed_secs":65})");
  EXPECT_EQ(text(std::optional<LiveCallInfo>{}), "null");

  EXPECT_EQ(text(AnswerStart{"Why?", "short"}), R"({"question":"Why?","depth":"short"})");

  CallStopped stopped{"rec",        "s1",  "meeting",    42,    true,
                      std::nullopt, false, std::nullopt, false, false};
  EXPECT_EQ(text(stopped), R"({"id":"rec","session_id":"s1","mode":"meeting","secs":42,)"
                           R"("saved":true,"reason":null,"left":false,"recording_id":null,)"
                           R"("needs_recovery":false,"discarded":false})");
  stopped.reason = "signed-out";
  stopped.recording_id = "r-1";
  stopped.left = true;
  auto j = to_json(stopped);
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
  EXPECT_EQ(json_name(GateReason::Offline), "offline");
  EXPECT_EQ(json_name(GateReason::Server), "server");
  EXPECT_EQ(json_name(GateReason::Upgrade), "upgrade");
  EXPECT_EQ(log_name(GateReason::SignIn), "SignIn");
  EXPECT_EQ(log_name(GateReason::Upgrade), "Upgrade");
  EXPECT_EQ(log_name(CallEndKind::End), "End");
  EXPECT_EQ(log_name(CallEndKind::EndedElsewhere), "EndedElsewhere");
  EXPECT_EQ(log_name(CallEndKind::Leave), "Leave");
  EXPECT_EQ(log_name(PressKind{PressKind::Kind::Toggle}), "Toggle");
  EXPECT_EQ(log_name(PressKind{PressKind::Kind::PushToTalkStart}), "PushToTalkStart");
  EXPECT_EQ(log_name(PressKind{PressKind::Kind::PushToTalkStop}), "PushToTalkStop");
  EXPECT_EQ(log_name(PressKind::max_length_stop(7)), "MaxLengthStop(7)");
  EXPECT_EQ(json_name(PreviewState::Finishing), "finishing");
  EXPECT_EQ(json_name(PreviewState::Done), "done");
  EXPECT_EQ(json_name(HeldPhase::Ready), "ready");
}

}  // namespace
}  // namespace tv
