/*
 * Runs both encoders over tables of inputs and exact outputs, naming the input when a row fails.
 */
#include "net/url_path.h"

#include <gtest/gtest.h>

namespace tv::net {
namespace {

// Bytes are encoded, not characters: the two-byte UTF-8 letter in the table gives two escapes,
// %C3%BC.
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

// In "1+1=2 %" the plus becomes %2B, so the one "+" in the result can only mean the blank.
TEST(FormEncode, BlanksBecomePlusAndSeparatorsAreEscaped) {
  struct Case {
    const char* value;
    const char* encoded;
  } cases[] = {
      {"interview", "interview"},
      {"sales call", "sales+call"},
      {"a&kind=cv", "a%26kind%3Dcv"},
      {"1+1=2 %", "1%2B1%3D2+%25"},
      {"a.b-c_d*e", "a.b-c_d*e"},
      {"~tilde", "%7Etilde"},
      {"\xC3\xBC/?#", "%C3%BC%2F%3F%23"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(form_encode(c.value), c.encoded) << c.value;
}

}  // namespace
}  // namespace tv::net
