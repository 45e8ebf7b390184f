/*
 * Fixes the JSON form of the settings record without touching the disk: how it is written in
 * pretty and compact layout, and which texts the reader accepts. Most tests start from a text
 * holding the six required keys and add or swap members to break one rule at a time. Round trips
 * then compare whole records, so a value lost in either direction shows up.
 */
#include "config/settings.h"

#include <gtest/gtest.h>

#include <string>

#include "support/settings_layout.h"

namespace tv {
namespace {

// Kept without braces so that cases can append members before object() closes the text. Apart from
// recording_mode, the values differ from the defaults, which shows that they were really read.
const std::string kRequired = std::string(R"("recording_mode":"toggle","language":"de",)") +
                              R"("launch_at_login":true,"show_widget":false,)" +
                              R"("api_url":"https://x","hotkey":"Ctrl+Space")";

std::string object(const std::string& members) { return "{" + members + "}"; }

TEST(SettingsRecord, DefaultsWrittenAsTheFileLayout) {
  EXPECT_EQ(settings_to_pretty_json(default_settings()), testing::default_settings_file());
}

TEST(SettingsRecord, CompactLayoutAndListsAndFloats) {
  Settings s;
  s.custom_words = {"Talvoruna", "k\xC3\xBC\"x"};
  s.float_position = 1;
  s.ghost_before_agent = true;
  s.recording_mode = RecordingMode::PushToTalk;
  const std::string pretty = settings_to_pretty_json(s);
  EXPECT_NE(
      pretty.find("  \"custom_words\": [\n    \"Talvoruna\",\n    \"k\xC3\xBC\\\"x\"\n  ],\n"),
      std::string::npos)
      << pretty;
  EXPECT_NE(pretty.find("\"float_position\": 1.0,"), std::string::npos);
  const std::string compact = settings_to_compact_json(s);
  // This works because no value in the record holds a blank; a custom word with a space would fail
  // the check although the layout is right.
  EXPECT_EQ(compact.find_first_of(" \n"), std::string::npos) << compact;
  EXPECT_TRUE(compact.starts_with(R"({"recording_mode":"push_to_talk","language":"en",)"));
  EXPECT_NE(compact.find(R"("ghost_before_agent":true,)"), std::string::npos);
  EXPECT_TRUE(compact.ends_with(R"("cloud_audio":true,"sync_history":true})"));
  auto back = settings_from_json_text(compact);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(SettingsRecord, OnlyRequiredKeysReadWithDefaultsElsewhere) {
  auto s = settings_from_json_text(" \t\r\n" + object(kRequired) + "\n ");
  ASSERT_TRUE(s.ok()) << s.error();
  // recording_mode is not set here because "toggle" is already the default; the optional keys must
  // come out as in a fresh record.
  Settings want;
  want.language = "de";
  want.launch_at_login = true;
  want.show_widget = false;
  want.api_url = "https://x";
  want.hotkey = "Ctrl+Space";
  EXPECT_EQ(*s, want);
}

// Unknown keys are skipped whatever they hold, and names are case-sensitive, so "Hotkey" with a
// number is harmless. A known key is strict: it may not repeat or have the wrong type, and null is
// accepted for ghost_before_agent but not for the string and bool keys tried here. 1e999 is valid
// JSON but overflows a double, so the whole record is refused.
TEST(SettingsRecord, ReaderRules) {
  struct Case {
    std::string text;
    bool readable;
    const char* why;
  } cases[] = {
      {object(kRequired), true, "six required keys"},
      {"\xEF\xBB\xBF" + object(kRequired), false, "byte-order mark"},
      {object(kRequired) + " x", false, "text after the object"},
      {object(kRequired + R"(,"language":"en")"), false, "repeated key"},
      {object(R"("recording_mode":"toggle","language":"de","launch_at_login":true,)"
              R"("show_widget":false,"api_url":"https://x")"),
       false, "hotkey missing"},
      {"[]", false, "not an object"},
      {"", false, "empty"},
      {object(kRequired + R"(,"Hotkey":3,"extra":{"a":[1,null]})"), true, "unknown keys skipped"},
      {object(kRequired + R"(,"float_position":1)"), true, "integer position"},
      {object(kRequired + R"(,"float_position":1e999)"), false, "position out of range"},
      {object(kRequired + R"(,"float_position":"0.5")"), false, "position as text"},
      {object(kRequired + R"(,"ghost_before_agent":null)"), true, "null ghost_before_agent"},
      {object(kRequired + R"(,"ghost_before_agent":1)"), false, "number ghost_before_agent"},
      {object(kRequired + R"(,"custom_words":"a")"), false, "words as one string"},
      {object(kRequired + R"(,"custom_words":["a",1])"), false, "a number in the words"},
      {object(kRequired + R"(,"float_edge":null)"), false, "null for a string key"},
      {object(kRequired + R"(,"sync_history":null)"), false, "null for a bool key"},
  };
  for (const auto& c : cases) {
    auto r = settings_from_json_text(c.text);
    EXPECT_EQ(r.ok(), c.readable) << c.why;
  }

  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    // If from is not in the text, find returns npos and replace throws, so a swap that no longer
    // matches kRequired cannot pass unnoticed.
    return text.replace(text.find(from), from.size(), to);
  };
  // A mode may be a plain string or an object with the name as its key and null as its value. Any
  // other spelling or a value such as 1 is refused.
  struct Swap {
    const char* from;
    const char* to;
    bool readable;
  } swaps[] = {
      {R"("toggle")", R"("push_to_talk")", true},
      {R"("toggle")", R"({"push_to_talk":null})", true},
      {R"("toggle")", R"("Toggle")", false},
      {R"("toggle")", R"("push-to-talk")", false},
      {R"("toggle")", R"({"toggle":1})", false},
      {R"("toggle")", "null", false},
      {R"("launch_at_login":true)", R"("launch_at_login":1)", false},
      {R"("language":"de")", R"("language":null)", false},
  };
  for (const auto& s : swaps) {
    auto r = settings_from_json_text(object(replace(kRequired, s.from, s.to)));
    EXPECT_EQ(r.ok(), s.readable) << s.to;
  }
  // The table shows just that the object form parses. This checks that it picks the named mode,
  // since falling back to the default would give Toggle.
  auto push = settings_from_json_text(
      object(replace(kRequired, R"("toggle")", R"({"push_to_talk":null})")));
  ASSERT_TRUE(push.ok());
  EXPECT_EQ(push->recording_mode, RecordingMode::PushToTalk);
}

TEST(SettingsRecord, RoundTripDropsUnknownKeysAndKeepsNone) {
  auto s = settings_from_json_text(
      object(kRequired + R"(,"mystery":true,"float_position":1,"ghost_before_agent":null)"));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->float_position, 1.0);
  // An explicit null stays empty and is written as null again; it does not turn into false.
  EXPECT_FALSE(s->ghost_before_agent.has_value());
  const std::string text = settings_to_pretty_json(*s);
  EXPECT_EQ(text.find("mystery"), std::string::npos);
  EXPECT_NE(text.find("\"ghost_before_agent\": null,"), std::string::npos);
  EXPECT_NE(text.find("\"float_position\": 1.0,"), std::string::npos);
}

// The writer picks the fewest digits that read back as the same double. Whole numbers get ".0", so
// 1 is written as "1.0". Very small and very large values switch to an exponent of at least two
// digits: 0.0001 stays plain, while 1e-5 becomes "1e-05".
TEST(SettingsRecord, PositionWrittenInItsShortestForm) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.5, "0.5"},
      {1, "1.0"},
      {0, "0.0"},
      {-2.5, "-2.5"},
      {0.3990535792111016, "0.3990535792111016"},  // Grisu2 writes a 17th digit here
      {0.0001, "0.0001"},
      {1e-5, "1e-05"},
      {1e16, "1e+16"},
      {123456789012345.0, "123456789012345.0"},
  };
  for (const auto& c : cases) {
    Settings s;
    s.float_position = c.value;
    // The key, the comma and the line end are part of the search, so extra digits after the
    // expected ones do not match.
    EXPECT_NE(
        settings_to_pretty_json(s).find("  \"float_position\": " + std::string(c.text) + ",\n"),
        std::string::npos)
        << c.text;
    const std::string compact = settings_to_compact_json(s);
    EXPECT_NE(compact.find("\"float_position\":" + std::string(c.text) + ","), std::string::npos)
        << compact;
    auto back = settings_from_json_text(compact);
    ASSERT_TRUE(back.ok()) << back.error();
    // Compared without a tolerance, because the short text must give back exactly the same double.
    EXPECT_EQ(back->float_position, c.value);
  }
  // A string value holding the key's text does not mislead the writer.
  Settings s;
  s.hotkey = "\"float_position\":";
  s.float_position = 0.3990535792111016;
  const std::string compact = settings_to_compact_json(s);
  EXPECT_NE(compact.find(R"("hotkey":"\"float_position\":")"), std::string::npos) << compact;
  EXPECT_NE(compact.find(R"("float_position":0.3990535792111016,)"), std::string::npos) << compact;
}

// json_name belongs to the file format, so changing it would make existing files unreadable.
// log_name is not interchangeable with it: the reader refuses "Toggle".
TEST(SettingsRecord, EnumerationNames) {
  EXPECT_EQ(json_name(RecordingMode::Toggle), "toggle");
  EXPECT_EQ(json_name(RecordingMode::PushToTalk), "push_to_talk");
  EXPECT_EQ(log_name(RecordingMode::Toggle), "Toggle");
  EXPECT_EQ(log_name(RecordingMode::PushToTalk), "PushToTalk");
}

}  // namespace
}  // namespace tv
