/*
 * Checks sign-in links, the codes in them and the rules for claiming a code. The link test goes
 * through saved settings, while the claim tests use PendingSignIns directly with a manual clock,
 * so expiry is tested without waiting.
 */
#include "account/sign_in.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "build_config.h"
#include "config/settings_store.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"

namespace tv {
namespace {

TEST(SignIn, LinkEndsInANonceOf32LettersAndDigits) {
  testing::TempDir dir;
  ::tv::testing::TestFolders folders{dir / "roaming", dir / "local"};
  SettingsService settings(dir / "roaming/com.talvoruna.desktop");
  const std::regex form("^https://talvoruna\\.com/auth/desktop-callback\\?nonce=[A-Za-z0-9]{32}$");
  PendingSignIns pending;
  std::set<std::string> seen;
  std::vector<std::string> issued;
  for (int i = 0; i < 20; ++i) {
    const std::string link = begin_sign_in(settings, pending);
    EXPECT_TRUE(std::regex_match(link, form)) << link;
    seen.insert(link);
    // Keeps only the nonce, the link's last 32 characters, for comparison with the pending list.
    issued.push_back(link.substr(link.size() - 32));
  }
  EXPECT_EQ(seen.size(), 20u);
  // The last eight are the pending ones, oldest first.
  EXPECT_EQ(pending.codes(), std::vector<std::string>(issued.end() - 8, issued.end()));

  // The same settings object is used again: begin_sign_in loads the settings on each call, so a
  // saved change of address takes effect with the next link.
  Settings s = default_settings();
  s.api_url = std::string(build::kStagingApiBase);
  ASSERT_TRUE(settings.save(s).ok());
  EXPECT_TRUE(begin_sign_in(settings, pending)
                  .starts_with("https://dev.talvoruna.com/auth/desktop-callback?nonce="));
  EXPECT_EQ(sign_in_page_for(build::kProductionApiBase), kProductionSignInPage);
  EXPECT_EQ(sign_in_page_for(build::kStagingApiBase), kDevelopmentSignInPage);
}

TEST(SignIn, CodesUseTheWholeAlphabet) {
  std::map<char, int> counts;
  for (int i = 0; i < 400; ++i)
    for (char c : make_sign_in_code()) ++counts[c];
  // Each character is expected about 206 times (12,800 / 62), so a missing one points to the
  // mapping rather than to chance.
  EXPECT_EQ(counts.size(), 62u);  // 12,800 draws reach every character
  for (const auto& [c, n] : counts) EXPECT_NE(kSignInAlphabet.find(c), std::string_view::npos);
}

TEST(SignIn, AtMostEightPendingAndOneClaimEndsThemAll) {
  ManualClock clock;
  PendingSignIns list(clock);
  std::vector<std::string> codes;
  for (int i = 0; i < 9; ++i) {
    codes.push_back(make_sign_in_code());
    list.add(codes.back());
  }
  // Nine codes were added, so the first is gone and the other eight keep their order.
  EXPECT_EQ(list.codes(), std::vector<std::string>(codes.begin() + 1, codes.end()));
  EXPECT_FALSE(list.claim(codes[0]));  // dropped as the oldest
  EXPECT_FALSE(list.claim(std::nullopt));
  // Swaps the case of each letter to show that the comparison is byte for byte.
  std::string other_case = codes[3];
  for (char& c : other_case)
    c = std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c);
  EXPECT_FALSE(list.claim(other_case));
  EXPECT_EQ(list.codes().size(), 8u);  // failed claims change nothing

  EXPECT_TRUE(list.claim(codes[5]));
  EXPECT_FALSE(list.claim(codes[5]));  // used
  EXPECT_FALSE(list.claim(codes[6]));  // died with the claimed one
  EXPECT_TRUE(list.codes().empty());
}

TEST(SignIn, CodesExpireAfterThirtyMinutes) {
  ManualClock clock;
  PendingSignIns list(clock);
  list.add("young");
  list.add("old");
  clock.advance(std::chrono::milliseconds(1'799'999));
  EXPECT_TRUE(list.claim("young"));  // 1799 whole seconds
  // Added again because the claim of "young" emptied the whole list, the first "old" included.
  list.add("old");
  clock.advance(std::chrono::seconds(1800));
  // Exactly 1800 seconds is already too old, as the age must be below the lifetime.
  EXPECT_FALSE(list.claim("old"));
  EXPECT_EQ(list.codes().size(), 1u);  // not pruned

  // An expired entry with the same code is passed over for a younger one.
  list.add("old");
  // Two entries now hold "old", aged 1800 and 0 seconds; the search must not stop at the first
  // match.
  EXPECT_TRUE(list.claim("old"));
}

}  // namespace
}  // namespace tv
