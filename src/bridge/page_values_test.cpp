#include "bridge/page_values.h"

#include <gtest/gtest.h>

#include <limits>

#include "bridge/page_events.h"

namespace tv::bridge {
namespace {

enum class Side { You, Them };
std::string_view json_name(Side s) { return s == Side::You ? "you" : "them"; }
constexpr std::array<Side, 2> page_values(Side) { return {Side::You, Side::Them}; }

struct Line {
  Side speaker = Side::You;
  std::optional<std::string> label;
  std::optional<std::string> source;
  bool synced = false;
  std::vector<std::uint64_t> times;
  TV_PAGE_RECORD(Line, TV_KEY(speaker, "speaker"), TV_KEY(label, "label"),
                 TV_KEY_IF_SET(source, "source"), TV_KEY_IF_TRUE(synced, "synced"),
                 TV_KEY(times, "times"));
};

struct Empty {
  TV_PAGE_RECORD(Empty);
};

// The pages' type of each kind of value, as the generated module writes it.
TEST(PageValues, TypeScriptTypes) {
  EXPECT_EQ(ts_of<Null>(), "null");
  EXPECT_EQ(ts_of<NoReply>(), "never");
  EXPECT_EQ(ts_of<bool>(), "boolean");
  EXPECT_EQ(ts_of<std::size_t>(), "number");
  EXPECT_EQ(ts_of<float>(), "number | null");
  EXPECT_EQ(ts_of<std::optional<std::string>>(), "string | null");
  EXPECT_EQ(ts_of<std::vector<std::string>>(), "string[]");
  // A list of a union needs its brackets: "string | null[]" is another type.
  EXPECT_EQ(ts_of<std::vector<std::optional<std::string>>>(), "(string | null)[]");
  EXPECT_EQ(ts_of<std::vector<Side>>(), "(\"you\" | \"them\")[]");
  EXPECT_EQ((ts_of<std::map<std::string, std::string>>()), "Record<string, string>");
  EXPECT_EQ((ts_of<std::pair<Side, double>>()), "[\"you\" | \"them\", number]");
  EXPECT_EQ(ts_of<JsonRecord>(), "Record<string, unknown>");
  EXPECT_EQ(ts_of<WrittenAs<std::vector<bool>>>(), "boolean[]");
  EXPECT_EQ(ts_of<Empty>(), "Record<string, never>");
  EXPECT_EQ(ts_of<Line>(),
            "{ speaker: \"you\" | \"them\"; label: string | null; source?: string; synced?: true; "
            "times: number[] }");
  EXPECT_EQ(ts_of<std::optional<Line>>(), ts_of<Line>() + " | null");
}

// The JSON agrees with the type: always-keys are there (null when empty),
// if-set and if-true keys only with a value, keys in declaration order.
TEST(PageValues, JsonFollowsTheType) {
  struct Case {
    Line line;
    const char* json;
  } cases[] = {
      {Line{}, R"({"speaker":"you","label":null,"times":[]})"},
      {Line{Side::Them, "Speaker 2", "upload", true, {1, 18446744073709551615u}},
       R"({"speaker":"them","label":"Speaker 2","source":"upload","synced":true,)"
       R"("times":[1,18446744073709551615]})"},
      {Line{Side::You, std::nullopt, std::nullopt, false, {}},
       R"({"speaker":"you","label":null,"times":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::dump_compact(to_page_json(c.line)), c.json);
  EXPECT_EQ(json::dump_compact(to_page_json(std::numeric_limits<float>::quiet_NaN())), "null");
  EXPECT_EQ(json::dump_compact(to_page_json(0.1f)), "0.1");
  EXPECT_EQ(json::dump_compact(to_page_json(std::optional<Line>())), "null");
}

// An event's message is its declared name and its payload's page JSON.
TEST(PageEvents, MessagesComeFromTheDeclaration) {
  constexpr Event<Line> kLine{"line-heard"};
  constexpr Event<Null> kNothing{"nothing-happened"};
  const auto m = event_message(kLine, Line{Side::Them, std::nullopt, std::nullopt, false, {}});
  EXPECT_EQ(m.event(), "line-heard");
  EXPECT_EQ(m.payload_json(), R"({"speaker":"them","label":null,"times":[]})");
  EXPECT_EQ(event_message(kNothing).payload_json(), "null");
  const auto d = declaration_of(kLine);
  EXPECT_EQ(d.name, "line-heard");
  EXPECT_EQ(d.payload_ts, ts_of<Line>());
}

}  // namespace
}  // namespace tv::bridge
