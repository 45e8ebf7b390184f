/*
 * Pins the version rules with tables of inputs and results, most rows sitting at an edge where a
 * small change to the parsing or the ordering would flip the answer.
 */
#include "update/version_rules.h"

#include <gtest/gtest.h>

namespace tv::update {
namespace {

using MajorMinor = std::optional<std::pair<std::uint64_t, std::uint64_t>>;

TEST(VersionRulesTest, MajorMinorOfAVersionText) {
  // The hyphen in "v2.13.0-beta" is in the ignored third part, but in "2.13-beta" it spoils the
  // minor. U+00A0 and U+2003 show that Unicode white space is trimmed too. 18446744073709551615 is
  // the largest 64-bit value; one more gives nothing.
  const std::pair<const char*, MajorMinor> cases[] = {
      {"2.12.2", std::make_pair(2u, 12u)},
      {"v2.13.0-beta", std::make_pair(2u, 13u)},
      {"vv2.13", std::make_pair(2u, 13u)},
      {" \t2.13.1\n", std::make_pair(2u, 13u)},
      {"\u00a02.13.1\u2003", std::make_pair(2u, 13u)},
      {"+2.+13", std::make_pair(2u, 13u)},
      {"18446744073709551615.0", std::make_pair(18446744073709551615ull, 0u)},
      {"3", std::nullopt},
      {"2.x", std::nullopt},
      {"2.13-beta", std::nullopt},
      {"V2.13", std::nullopt},
      {"-2.13", std::nullopt},
      {"2. 13", std::nullopt},
      {"++2.13", std::nullopt},
      {"18446744073709551616.0", std::nullopt},
      {"", std::nullopt},
      {".13", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_major_minor(text), expected) << text;
}

TEST(VersionRulesTest, OnlyAStrictlyNewerVersionIsOffered) {
  struct Case {
    const char* offered;
    const char* running;
    bool newer;
  };
  // "2.12.10" over "2.12.9" and "rc.10" over "rc.9" would fail if compared as text. An unreadable
  // version on either side gives false.
  const Case cases[] = {
      {"2.12.3", "2.12.2", true},
      {"2.13.0", "2.12.2", true},
      {"3.0.0", "2.12.2", true},
      {"v2.12.3", "2.12.2", true},
      {"2.12.10", "2.12.9", true},
      {"2.12.2", "2.12.2", false},
      {"2.12.1", "2.12.2", false},
      {"2.11.9", "2.12.2", false},
      {"2.13.0-beta", "2.12.2", true},
      {"2.12.2-beta", "2.12.2", false},
      {"2.12.2", "2.12.2-rc.1", true},
      {"2.12.2-rc.2", "2.12.2-rc.1", true},
      {"2.12.2-rc.10", "2.12.2-rc.9", true},
      {"2.12.2-rc", "2.12.2-1", true},
      {"2.12.2+build7", "2.12.2", false},
      {"2.13", "2.12.2", false},
      {"garbage", "2.12.2", false},
      {"2.12.3", "garbage", false},
      {"02.13.0", "2.12.2", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_newer_version(c.offered, c.running), c.newer)
        << c.offered << " over " << c.running;
}

TEST(VersionRulesTest, RequiredMeansAHigherMajorMinor) {
  EXPECT_TRUE(is_required_update("2.13.0", "2.12.2"));
  EXPECT_TRUE(is_required_update("3.0.0", "2.12.2"));
  EXPECT_FALSE(is_required_update("2.12.3", "2.12.2"));
  EXPECT_FALSE(is_required_update("2.x", "2.12.2"));
  // The capital "V" makes the running version unreadable, so nothing is required although 2.13 is
  // higher.
  EXPECT_FALSE(is_required_update("2.13.0", "V2.12"));
}

}  // namespace
}  // namespace tv::update
