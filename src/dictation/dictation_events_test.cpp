/*
 * Fixes the exact JSON text of held states and the printed names of gate reasons, held phases and
 * press kinds, so that a changed spelling fails here.
 */
#include "dictation/dictation_events.h"
#include "dictation/press_events.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tv {
namespace {

// Goes through to_json and the compact writer, so the expected strings pin key order and spacing
// as well as the values.
template <class T>
std::string held_text(const T& value) {
  return json::dump_compact(to_json(value));
}

TEST(DictationEvents, HeldStateGoldenForms) {
  EXPECT_EQ(held_text(HeldState{}), R"({"phase":"none","why":null})");
  EXPECT_EQ(held_text(HeldState{HeldPhase::Waiting, GateReason::SignIn}),
            R"({"phase":"waiting","why":"sign_in"})");
  EXPECT_EQ(held_text(HeldState{HeldPhase::Sending, std::nullopt}),
            R"({"phase":"sending","why":null})");
}

TEST(DictationEvents, EnumerationNames) {
  EXPECT_EQ(json_name(GateReason::Offline), "offline");
  EXPECT_EQ(json_name(GateReason::Server), "server");
  EXPECT_EQ(json_name(GateReason::Upgrade), "upgrade");
  // Logs and JSON spell the same reason differently: SignIn in a log line, sign_in in JSON.
  EXPECT_EQ(log_name(GateReason::SignIn), "SignIn");
  EXPECT_EQ(log_name(GateReason::Upgrade), "Upgrade");
  EXPECT_EQ(json_name(HeldPhase::Ready), "ready");
  EXPECT_EQ(dictation::press_kind_name(dictation::PressKind::toggle()), "Toggle");
  EXPECT_EQ(dictation::press_kind_name(dictation::PressKind::start()), "PushToTalkStart");
  EXPECT_EQ(dictation::press_kind_name(dictation::PressKind::stop()), "PushToTalkStop");
  EXPECT_EQ(dictation::press_kind_name(dictation::PressKind::max_length_stop(7)),
            "MaxLengthStop(7)");
}

}  // namespace
}  // namespace tv
