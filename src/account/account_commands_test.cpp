/*
 * Runs the account commands against a local fake HTTP service and checks both what they return and
 * what they send. One fixture calls the fetch functions directly with the fake's base address, so
 * a test can pick its own token and time limit. The other drives the whole command: the address
 * comes from saved settings and the token from a fake credential store, and the recorded requests
 * then show whether anything was sent. Replies have to be registered before the call that consumes
 * them.
 */
#include "account/account_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account/token_store.h"
#include "build_config.h"
#include "config/settings_store.h"
#include "fake_service/fake_service.h"
#include "port/credential_store.h"
#include "port/testing/fake_credential_store.h"
#include "support/desktop_ports.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"

namespace tv {
namespace {

using std::chrono::milliseconds;
using testing::FakeReply;
using testing::FakeService;
using testing::Stall;

// The requests for a given base, against the fake on a port of its own.
class AccountRequestsTest : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so replies and recorded requests do not
  // carry over from one test to the next.
  FakeService fake;
};

// The commands take their address from the settings, so these tests listen
// at the build's loopback staging address: the replies can only come from
// there, and only there can a test see that nothing was sent.
class AccountCommandsAtStagingAddressTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so a taken port is reported instead
  // of the tests using a null fake. The address is saved with two extra slashes and must load
  // without them, which lets the tests below compare request targets exactly.
  void SetUp() override {
    fake = FakeService::on_trusted_port();
    ASSERT_TRUE(fake) << FakeService::kTrustedPortTaken;
    Settings s = default_settings();
    s.api_url = std::string(build::kStagingApiBase) + "//";
    ASSERT_TRUE(settings.save(s).ok());
    ASSERT_EQ(settings.load().api_url, build::kStagingApiBase);
  }
  // Goes through the real command, so both the credential entry and the marker file exist
  // afterwards. A fatal assertion in here only leaves this helper, not the test that called it.
  void sign_in(const std::string& token = "tok.en.sig") {
    ASSERT_TRUE(save_auth_token(settings, *ports, token).ok());
  }
  // Members are destroyed in reverse order, so the directory outlives the settings and folders
  // that point into it. The ports are built on the same store object the tests hold, which is how
  // fail_with reaches the commands.
  testing::TempDir dir;
  ::tv::testing::TestFolders folders{dir / "roaming", dir / "local"};
  SettingsService settings{dir / "roaming/com.talvoruna.desktop"};
  std::shared_ptr<port::FakeCredentialStore> store = std::make_shared<port::FakeCredentialStore>();
  std::shared_ptr<port::Ports> ports = testing::ports_with_credentials(store);
  std::unique_ptr<FakeService> fake;
};

TEST_F(AccountCommandsAtStagingAddressTest, UserInfoComesBackSnakeCase) {
  sign_in();
  // The reply says "success":false and the result is still accepted, so the value of that flag
  // does not decide the outcome. The extra userId is dropped, and the camelCase keys come out in
  // snake_case.
  fake->on(
      "GET", "/api/auth/me",
      FakeReply::json(200, R"({"success":false,"data":{"email":"a@b.c","subscriptionPlan":"pro",
             "subscriptionStatus":"active","usageCount":42,"displayName":"Ann","userId":"u1"}})"));
  auto info = get_user_info(settings, *ports);
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(serialize_user_info(info.value()),
            R"({"email":"a@b.c","subscription_plan":"pro","subscription_status":"active",)"
            R"("usage_count":42,"display_name":"Ann"})");
  const auto reqs = fake->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/api/auth/me");  // one slash after the base
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok.en.sig");
  EXPECT_EQ(reqs[0].header("X-Client"), "desktop");
  EXPECT_EQ(reqs[0].header("X-Talvoruna-Client"), "desktop");
  EXPECT_EQ(reqs[0].header("X-App-Version"), "2.12.2");
}

TEST_F(AccountCommandsAtStagingAddressTest, UserInfoFailsBeforeAskingWithoutAToken) {
  auto none = get_user_info(settings, *ports);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Not logged in");

  // The prefix is added by read_credential, so a store failure stays distinguishable from having
  // no token, which gives "Not logged in".
  store->fail_with("unreachable");
  EXPECT_EQ(get_user_info(settings, *ports).error(), "Keyring error: unreachable");
  EXPECT_TRUE(fake->requests().empty());
}

TEST_F(AccountRequestsTest, UserInfoFailures) {
  // The status is judged before the body: the 401 carries valid JSON and the 503 an empty body,
  // yet both report the status. An absent or null data member has its own text. Everything else
  // counts as a parse failure, including a missing success key beside complete data, a missing
  // email and a usageCount of -1.
  struct Case {
    FakeReply reply;
    std::string want;
  } cases[] = {
      {FakeReply::json(401, R"({"detail":"expired"})"), "API returned status 401 Unauthorized"},
      {FakeReply::json(503, ""), "API returned status 503 Service Unavailable"},
      {FakeReply::json(200, R"({"success":true})"), "Missing data in /me response"},
      {FakeReply::json(200, R"({"success":true,"data":null})"), "Missing data in /me response"},
      {FakeReply::json(200, R"({"data":{"email":"a","subscriptionPlan":"p"}})"),
       "Failed to parse /me response"},
      {FakeReply::json(200, "not json"), "Failed to parse /me response"},
      {FakeReply::json(200, R"({"success":true,"data":{"subscriptionPlan":"p"}})"),
       "Failed to parse /me response"},
      {FakeReply::json(
           200, R"({"success":true,"data":{"email":"a","subscriptionPlan":"p","usageCount":-1}})"),
       "Failed to parse /me response"},
      // Nested far past the reader's limit: an unexpected answer, not a crash.
      {FakeReply::json(200,
                       R"({"data":)" + std::string(100000, '[') + std::string(100000, ']') + "}"),
       "Failed to parse /me response"},
  };
  // The same route is registered again on each pass, and the newest reply has to win for each case
  // to see its own error.
  for (const auto& c : cases) {
    fake.on("GET", "/api/auth/me", c.reply);
    auto r = fetch_user_info(fake.base_url(), "tok.en.sig", kAccountRequestTimeout);
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST_F(AccountRequestsTest, UserInfoWithoutAnAnswerInTime) {
  FakeReply stalled;
  stalled.stall = Stall::BeforeHeaders;
  fake.on("GET", "/api/auth/me", stalled);
  // The limit is 300 ms rather than kAccountRequestTimeout's 10 seconds, so the stalled reply
  // costs the test little time. The transport error is replaced by one fixed text here, unlike in
  // the usage request.
  auto r = fetch_user_info(fake.base_url(), "t", milliseconds(300));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to reach API");
}

TEST_F(AccountCommandsAtStagingAddressTest, TokenCommandsAndLogout) {
  EXPECT_TRUE(logout(settings, *ports).ok());  // nothing stored
  EXPECT_FALSE(has_auth_token_marker(settings));
  auto none = get_auth_token(*ports);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value());

  // The surrounding spaces must survive the round trip, because the token is stored as given,
  // neither trimmed nor checked for form.
  ASSERT_TRUE(save_auth_token(settings, *ports, "  any form at all ").ok());
  EXPECT_TRUE(has_auth_token_marker(settings));
  auto got = get_auth_token(*ports);
  ASSERT_TRUE(got.ok() && got.value());
  EXPECT_EQ(got.value()->view(), "  any form at all ");

  EXPECT_TRUE(logout(settings, *ports).ok());
  EXPECT_FALSE(has_auth_token_marker(settings));
  // Looks at the file itself as well, so the check does not rest on has_auth_token_marker alone.
  // The credential entry is checked separately because logout removes the two in separate steps.
  EXPECT_FALSE(std::filesystem::exists(dir / "roaming/com.talvoruna.desktop/.auth_marker"));
  EXPECT_FALSE(store->entry(kCredentialService, kCredentialAccount));
  EXPECT_TRUE(fake->requests().empty());  // nothing is sent to the service

  store->fail_with("locked");
  auto failed = save_auth_token(settings, *ports, "x");
  ASSERT_FALSE(failed.ok());
  // Two prefixes stack up: write_credential adds "Keyring error: " and store_auth_token puts its
  // own sentence in front.
  EXPECT_EQ(failed.error(), "Failed to save token to the credential store: Keyring error: locked");
}

TEST_F(AccountCommandsAtStagingAddressTest, UsageNeedsATokenAndPassesDataThrough) {
  // The replies are handed out one per request in this order, so the get_usage calls below must
  // keep the same order. The signed-out call sends nothing and therefore uses none of them.
  fake->on("GET", "/api/usage",
           std::vector<FakeReply>{
               FakeReply::json(200, R"({"success":true,"data":{"dictations_left":7}})"),
               FakeReply::json(200, R"({"success":true})"),
               FakeReply::json(401, R"({"detail":"x"})"),
               FakeReply::json(503, ""),
               FakeReply::json(200, "<html>"),
           });
  auto signed_out = get_usage(settings, *ports);
  ASSERT_FALSE(signed_out.ok());
  EXPECT_EQ(signed_out.error(), "signed out");
  EXPECT_TRUE(fake->requests().empty());

  sign_in();
  auto usage = get_usage(settings, *ports);
  ASSERT_TRUE(usage.ok()) << usage.error();
  EXPECT_EQ(usage.value().dump(), R"({"dictations_left":7})");
  // A successful answer without data is a null value, not an error, whereas get_user_info fails on
  // the same body.
  auto no_data = get_usage(settings, *ports);
  ASSERT_TRUE(no_data.ok());
  EXPECT_TRUE(no_data.value().is_null());
  EXPECT_EQ(get_usage(settings, *ports).error(), "server answered 401");
  EXPECT_EQ(get_usage(settings, *ports).error(), "server answered 503");
  // The body is not JSON. Only the presence of an error text is checked, since its wording belongs
  // to the client.
  auto bad = get_usage(settings, *ports);
  ASSERT_FALSE(bad.ok());
  EXPECT_FALSE(bad.error().empty());
  EXPECT_TRUE(has_auth_token_marker(settings));  // a 401 signs nobody out here

  // Covers the refused and unreadable answers too: the five requests carry the same target and
  // headers whatever came back.
  for (const auto& r : fake->requests()) {
    EXPECT_EQ(r.target, "/api/usage");
    EXPECT_EQ(r.header("Authorization"), "Bearer tok.en.sig");
    EXPECT_EQ(r.header("X-App-Version"), "2.12.2");
  }
}

TEST_F(AccountCommandsAtStagingAddressTest, AnnouncementsGoWithOrWithoutAToken) {
  // This single reply serves both requests below, the anonymous one and the signed-in one.
  fake->on("GET", "/api/announcements", FakeReply::json(200, R"({"success":true,"data":[]})"));
  auto anon = list_announcements(settings, *ports);
  ASSERT_TRUE(anon.ok()) << anon.error();
  EXPECT_EQ(anon.value().dump(), "[]");
  sign_in();
  ASSERT_TRUE(list_announcements(settings, *ports).ok());
  const auto reqs = fake->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/api/announcements?version=2.12.2");
  // Without a token the header is left out altogether rather than sent with an empty value.
  EXPECT_FALSE(reqs[0].has_header("Authorization"));
  EXPECT_EQ(reqs[0].header("X-Client"), "desktop");
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer tok.en.sig");
}

TEST_F(AccountRequestsTest, SlowPassThroughRepliesFailWithTheClientsText) {
  FakeReply stalled;
  stalled.stall = Stall::BeforeHeaders;
  fake.on("GET", "/api/usage", stalled);
  auto r = fetch_usage(fake.base_url(), SecretText("t"), milliseconds(300));
  ASSERT_FALSE(r.ok());
  // The client's own message is passed through, so the test looks for a fragment of it instead of
  // comparing the whole text.
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace tv
