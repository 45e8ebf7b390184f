#include "net/sse_events.h"

#include <gtest/gtest.h>

#include <vector>

namespace tv::net {
namespace {

TEST(SseEvents, TakesOneBlockAndKeepsTheRest) {
  std::string buffer = "data: a\n\ndata: b";
  EXPECT_EQ(take_sse_event(buffer), "data: a");
  EXPECT_EQ(buffer, "data: b");
  EXPECT_EQ(take_sse_event(buffer), std::nullopt);
  EXPECT_EQ(buffer, "data: b");

  std::string empty;
  EXPECT_EQ(take_sse_event(empty), std::nullopt);
  std::string one = "\n";
  EXPECT_EQ(take_sse_event(one), std::nullopt);
  std::string blanks = "\n\n\n\n";
  EXPECT_EQ(take_sse_event(blanks), "");
  EXPECT_EQ(take_sse_event(blanks), "");
  // CR LF CR LF does not end a block.
  std::string crlf = "data: x\r\n\r\n";
  EXPECT_EQ(take_sse_event(crlf), std::nullopt);
  // Invalid UTF-8 becomes U+FFFD.
  std::string bad = "data: \xFFok\n\n";
  EXPECT_EQ(take_sse_event(bad), "data: \xEF\xBF\xBDok");
}

TEST(SseEvents, ReadsBlocks) {
  struct Case {
    std::string block;
    std::optional<SseEvent> want;
  };
  const Case cases[] = {
      {"event: delta\ndata: one\ndata: two", SseEvent{"delta", "one\ntwo"}},
      {"data: hi", SseEvent{"message", "hi"}},
      {": a comment", std::nullopt},
      {"data:", std::nullopt},
      {"data:  two spaces", SseEvent{"message", " two spaces"}},
      {"event: a\r\nevent:  b \r\nid: 7\r\nretry: 3\r\ndata:x\r\n", SseEvent{"b", "x"}},
      {"event: only", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_sse_event(c.block), c.want) << c.block;
}

// A stream fed in pieces gives the same events however the body is cut.
TEST(SseStream, EventsComeOutWholeWhereverTheBodyIsCut) {
  const std::string body =
      "event: delta\ndata: {\"text\":\"H\xC3\xA9\"}\n\n"
      ": comment\n\n"
      "data: skipped by name\n\n"
      "event: done\n\n"
      "event: done\r\ndata: {\"z\":1,\"a\":2}\r\n\n"
      "event: delta\ndata: {\"text\":\"unfinished\"}\n";
  const std::vector<SseEvent> want = {{"delta", "{\"text\":\"H\xC3\xA9\"}"},
                                      {"message", "skipped by name"},
                                      // The block's last line keeps its carriage return.
                                      {"done", "{\"z\":1,\"a\":2}\r"}};
  for (std::size_t cut = 0; cut <= body.size(); ++cut) {
    SseStream s;
    std::vector<SseEvent> got;
    ASSERT_TRUE(s.append(std::string_view(body).substr(0, cut)));
    while (auto ev = s.next_event()) got.push_back(*ev);
    ASSERT_TRUE(s.append(std::string_view(body).substr(cut)));
    while (auto ev = s.next_event()) got.push_back(*ev);
    EXPECT_EQ(got, want) << "cut at " << cut;
    // The unfinished block never comes out.
    EXPECT_GT(s.buffered(), 0u);
  }
  // Byte by byte, too.
  SseStream s;
  std::vector<SseEvent> got;
  for (char c : body) {
    ASSERT_TRUE(s.append(std::string_view(&c, 1)));
    while (auto ev = s.next_event()) got.push_back(*ev);
  }
  EXPECT_EQ(got, want);
}

TEST(SseStream, AnUnfinishedBlockIsBounded) {
  SseStream s;
  const std::string piece(64 * 1024, 'x');
  // Complete blocks waiting in the buffer do not count against the bound.
  std::string many;
  while (many.size() <= kMaxSseBlockBytes) many += "data: " + piece + "\n\n";
  EXPECT_TRUE(s.append(many));
  std::size_t n = 0;
  while (s.next_event()) ++n;
  EXPECT_GE(n, 16u);
  // An open block up to the bound is fine, one byte past it is not.
  std::string open = "data: ";
  open.resize(kMaxSseBlockBytes, 'y');
  EXPECT_TRUE(s.append(open));
  EXPECT_FALSE(s.next_event());
  EXPECT_FALSE(s.append("y"));
  // Closing a large block just within the bound delivers it.
  SseStream t;
  EXPECT_TRUE(t.append(open));
  EXPECT_TRUE(t.append("\n\n"));
  const auto ev = t.next_event();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->data.size(), kMaxSseBlockBytes - 6);
}

// The sink hands every complete event over in order, chunk by chunk, and
// asks after each chunk whether to go on; a handler's "no" drops the rest
// of the chunk, and a block too large ends the stream after its callback.
TEST(SseBodySink, HandsEventsOverInOrderAndStopsWhenAsked) {
  std::vector<std::string> seen;
  int after = 0;
  bool too_large = false;
  auto sink = sse_body_sink(
      [&](const SseEvent& ev, const SseData& data) {
        seen.push_back(ev.event + "=" + data.string_field("t").value_or("-"));
        return ev.event != "stop";
      },
      [&] { too_large = true; },
      [&] {
        ++after;
        return after < 3;
      });
  EXPECT_TRUE(sink("event: a\ndata: {\"t\":\"1\"}\n\nevent: b\ndata: x\n\nevent: c\nda"));
  EXPECT_EQ(seen, (std::vector<std::string>{"a=1", "b=-"}));
  EXPECT_TRUE(sink("ta: {\"t\":\"2\"}\n"));
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_FALSE(sink("\nevent: stop\ndata: 1\n\nevent: d\ndata: 1\n\n"));
  EXPECT_EQ(seen, (std::vector<std::string>{"a=1", "b=-", "c=2", "stop=-"}));
  EXPECT_EQ(after, 2);  // not asked after the handler's "no"
  EXPECT_FALSE(too_large);

  auto big = sse_body_sink([](const SseEvent&, const SseData&) { return true; },
                           [&] { too_large = true; });
  EXPECT_FALSE(big(std::string(kMaxSseBlockBytes + 1, 'x')));
  EXPECT_TRUE(too_large);
}

TEST(SseData, FieldsAndTheDonePayload) {
  struct Case {
    std::string data;
    bool json;
    std::optional<std::string> text;
    std::string first_token_ms;
    std::string sorted;
  };
  const Case cases[] = {
      {R"({"text":"Hi"})", true, "Hi", "null", R"({"text":"Hi"})"},
      {R"({"text":""})", true, "", "null", R"({"text":""})"},
      {R"({"text":5,"first_token_ms":412})", true, std::nullopt, "412",
       R"({"first_token_ms":412,"text":5})"},
      {R"({"model":"m","provider":"p","b":{"z":null,"a":[1,{"y":1,"x":2}]}})", true, std::nullopt,
       "null", R"({"b":{"a":[1,{"x":2,"y":1}],"z":null},"model":"m","provider":"p"})"},
      {R"(["text"])", true, std::nullopt, "null", R"(["text"])"},
      {R"("text")", true, std::nullopt, "null", R"("text")"},
      {"not json", false, std::nullopt, "null", "null"},
      {R"({"text":"a"} trailing)", false, std::nullopt, "null", "null"},
      {std::string(200, '[') + std::string(200, ']'), false, std::nullopt, "null", "null"},
  };
  for (const auto& c : cases) {
    const SseData d(c.data);
    EXPECT_EQ(d.is_json(), c.json) << c.data;
    EXPECT_EQ(d.string_field("text"), c.text) << c.data;
    EXPECT_EQ(d.field_json("first_token_ms"), c.first_token_ms) << c.data;
    EXPECT_EQ(d.sorted_json(), c.sorted) << c.data;
  }
}

}  // namespace
}  // namespace tv::net
