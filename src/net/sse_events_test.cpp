#include "net/sse_events.h"

#include "runtime/clock.h"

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

// A block whose bytes trickle in is given up once it has stayed unfinished
// past the age bound; the time counts from the block's first byte, so a
// stream of complete events may go on for as long as it likes.
TEST(SseStream, AnUnfinishedBlockMayNotTrickleForever) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::chrono::seconds, std::string>> feed;  // wait, then chunk
    bool last_accepted;
    std::size_t events;
  };
  using std::chrono::seconds;
  const Case cases[] = {
      {"closed just in time",
       {{seconds(0), "data: a"}, {kMaxSseBlockAge, "b"}, {seconds(0), "\n\n"}},
       true,
       1},
      {"a byte after the bound",
       {{seconds(0), "data: a"}, {kMaxSseBlockAge - seconds(1), "b"}, {seconds(2), "c"}},
       false,
       0},
      {"a late byte that closes the block still delivers it",
       {{seconds(0), "data: a\n"}, {kMaxSseBlockAge + seconds(1), "\n"}},
       true,
       1},
      {"complete events for ten times the bound",
       {{seconds(0), "data: 1\n\n"},
        {kMaxSseBlockAge * 5, "data: 2\n\ndata: 3"},
        {kMaxSseBlockAge - seconds(1), "\n\n"},
        {kMaxSseBlockAge * 4, "data: 4\n\n"}},
       true,
       4},
      {"a new block starts its own time in the chunk that closed the last",
       {{seconds(0), "data: 1"},
        {kMaxSseBlockAge - seconds(1), "\n\ndata: 2"},
        {kMaxSseBlockAge - seconds(1), "\n\n"}},
       true,
       2},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    SseStream s(clock);
    std::size_t events = 0;
    bool accepted = true;
    for (const auto& [wait, chunk] : c.feed) {
      clock.advance(wait);
      accepted = s.append(chunk);
      if (!accepted) break;
      while (s.next_event()) ++events;
    }
    EXPECT_EQ(accepted, c.last_accepted) << c.what;
    EXPECT_EQ(events, c.events) << c.what;
    EXPECT_EQ(s.fault(), accepted ? SseFault::None : SseFault::TooSlow) << c.what;
  }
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

  // Which bound ended it, for a reader that tells them apart.
  ManualClock clock;
  SseFault fault = SseFault::None;
  auto told = sse_body_sink([](const SseEvent&, const SseData&) { return true; },
                            [&](SseFault f) { fault = f; });
  EXPECT_FALSE(told(std::string(kMaxSseBlockBytes + 1, 'x')));
  EXPECT_EQ(fault, SseFault::TooLarge);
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
