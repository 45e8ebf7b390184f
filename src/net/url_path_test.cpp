#include "net/url_path.h"

#include <gtest/gtest.h>

namespace tv::net {
namespace {

TEST(EncodePathSegment, OddIdsStayOneSegment) {
  struct Case {
    const char* id;
    const char* segment;
  } cases[] = {
      {"abc-123_x~", "abc-123_x~"},
      {"a/b?c", "a%2Fb%3Fc"},
      {"..", "%2E%2E"},
      {"a.b", "a%2Eb"},
      {"a b#%", "a%20b%23%25"},
      {"\xC3\xBC", "%C3%BC"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_path_segment(c.id), c.segment) << c.id;
}

}  // namespace
}  // namespace tv::net
