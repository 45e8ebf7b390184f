#include "net/sse_events.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tv::net
