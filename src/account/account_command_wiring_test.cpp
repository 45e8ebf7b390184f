/*
 * Drives the account commands from the page's argument text to the JSON or error sentence that
 * comes back. The base fixture registers the subsystem over temporary folders and an in-memory
 * credential store; the derived one also starts a fake service where the saved settings point. The
 * token and its marker live on between the calls of a test, and queued replies are used up in
 * order, so the order of the calls inside a test matters.
 */
#include "account/account_command_wiring.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account/sign_in.h"
#include "account/token_store.h"
#include "bridge/command_dispatch.h"
#include "build_config.h"
#include "config/settings_store.h"
#include "fake_service/fake_service.h"
#include "port/credential_store.h"
#include "port/testing/fake_credential_store.h"
#include "runtime/task_pool.h"
#include "support/desktop_ports.h"
#include "support/page_call.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"
#include "support/test_main_loop.h"

namespace tv {
namespace {

using testing::FakeReply;
using testing::FakeService;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The account commands as a page reaches them: through the dispatcher, with
// the page's argument text, over the in-memory credential store.
class AccountWiringTest : public ::testing::Test {
 protected:
  // The members are all built before this body runs, though they are declared further down. The
  // subsystem is a temporary that is gone after the statement, so each test also shows that the
  // commands live on the pointers they captured.
  AccountWiringTest() : pool_("account-task", 2) {
    AccountSubsystem(settings_, sign_ins_, ports_).register_commands(registry_);
  }
  // The address is saved with a trailing slash, so the tests cover its trimming too: untrimmed,
  // the account request would go to "//api/auth/me" and the target check in the user info test
  // would fail.
  void SetUp() override {
    Settings s = default_settings();
    s.api_url = std::string(build::kStagingApiBase) + "/";
    ASSERT_TRUE(settings_->save(s).ok());
  }

  // Gives back the raw JSON text of the answer, so a string arrives with its quotes and an empty
  // success as "null".
  Result<std::string> call(const std::string& command, const std::string& args = "{}") {
    return testing::call_as_page(registry_, pool_, loop_.runner(), command, args, "dashboard");
  }
  // Signs in through the command itself, so the marker is written along with the token. The same
  // token is expected later in the Authorization header.
  void sign_in() { ASSERT_EQ(*call("save_auth_token", R"({"token":"tok.en.sig"})"), "null"); }

  // Members are built in the order they are declared: the folders and settings need the temporary
  // path, and the ports need the store, so those come first.
  testing::TempDir tmp_;
  ::tv::testing::TestFolders folders_{tmp_ / "roaming", tmp_ / "local"};
  std::shared_ptr<SettingsService> settings_ =
      std::make_shared<SettingsService>(tmp_ / "roaming/com.talvoruna.desktop");
  // The same object the ports use, kept here so that a test can make the credential store fail in
  // the middle of its calls.
  std::shared_ptr<port::FakeCredentialStore> store_ = std::make_shared<port::FakeCredentialStore>();
  std::shared_ptr<port::Ports> ports_ = testing::ports_with_credentials(store_);
  testing::TestMainLoop loop_;
  TaskPool pool_;
  std::shared_ptr<PendingSignIns> sign_ins_ = std::make_shared<PendingSignIns>();
  bridge::CommandRegistry registry_;
};

// The commands take their address from the settings, so these tests listen
// at the build's loopback staging address: the replies can only come from
// there, and only there can a test see that nothing was sent.
class AccountWiringAtStagingAddressTest : public AccountWiringTest {
 protected:
  // The service starts before the settings are saved; if its port is taken, the assertion ends the
  // set-up and the test body does not run. Each test gets a new fake, so its request list starts
  // empty.
  void SetUp() override {
    fake_ = FakeService::on_trusted_port();
    ASSERT_TRUE(fake_) << FakeService::kTrustedPortTaken;
    AccountWiringTest::SetUp();
  }
  std::unique_ptr<FakeService> fake_;
};

// Checks the names only. A command added to the subsystem is not covered until its name is put in
// this list.
TEST_F(AccountWiringTest, AllEightAreWired) {
  for (const char* name :
       {"get_user_info", "logout", "save_auth_token", "get_auth_token", "has_auth_token_marker",
        "get_usage", "list_announcements", "begin_sign_in"})
    EXPECT_TRUE(registry_.is_wired(name)) << name;
}

TEST_F(AccountWiringAtStagingAddressTest, TokenCommandsAnswerNullStringsAndBooleans) {
  // None of these is an error while signed out; logout in particular can be repeated.
  const std::pair<const char*, const char*> signed_out[] = {
      {"get_auth_token", "null"},
      {"has_auth_token_marker", "false"},
      {"logout", "null"},
  };
  for (const auto& [command, want] : signed_out) EXPECT_EQ(*call(command), want) << command;

  // The quotes in the token show that it is unescaped on the way in and escaped again on the way
  // out.
  EXPECT_EQ(*call("save_auth_token", R"({"token":"a \"quoted\" token"})"), "null");
  EXPECT_EQ(*call("get_auth_token"), R"("a \"quoted\" token")");
  EXPECT_EQ(*call("has_auth_token_marker"), "true");

  // Signing out has to remove both the token and the marker, which are read back separately.
  EXPECT_EQ(*call("logout"), "null");
  EXPECT_EQ(*call("get_auth_token"), "null");
  EXPECT_EQ(*call("has_auth_token_marker"), "false");
  EXPECT_TRUE(fake_->requests().empty()) << "none of them talks to the service";
}

TEST_F(AccountWiringTest, TokenFailuresAnswerTheirSentence) {
  // Every use of the store fails from here until fail_with(std::nullopt) below. Saving puts its
  // own words before the store's error, while the two reads pass that error on alone.
  store_->fail_with("locked");
  struct Case {
    const char* command;
    const char* args;
    std::string want;
  } cases[] = {
      {"save_auth_token", R"({"token":"x"})",
       "Failed to save token to the credential store: Keyring error: locked"},
      {"get_auth_token", "{}", "Keyring error: locked"},
      {"get_user_info", "{}", "Keyring error: locked"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    ASSERT_FALSE(r) << c.command;
    EXPECT_EQ(r.error(), c.want);
  }
  // With the store working again, the refusals below can only come from the argument: missing,
  // null, then of the wrong type.
  store_->fail_with(std::nullopt);
  for (const char* args : {"{}", R"({"token":null})", R"({"token":7})"}) {
    auto r = call("save_auth_token", args);
    ASSERT_FALSE(r) << args;
    EXPECT_THAT(r.error(), HasSubstr("token"));
    EXPECT_THAT(r.error(), HasSubstr("save_auth_token"));
  }
  // Covers both halves of the test: neither the save that failed in the store nor the refused
  // arguments left a marker behind.
  EXPECT_EQ(*call("has_auth_token_marker"), "false") << "nothing was stored";
}

TEST_F(AccountWiringAtStagingAddressTest, UserInfoAnswersTheSnakeCaseAccountOrTheSentence) {
  // Without a token the command stops before the network, as the empty request list shows.
  auto none = call("get_user_info");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Not logged in");
  EXPECT_TRUE(fake_->requests().empty());

  sign_in();
  // One reply per call, in this order: an account, a refused token, and a success that lacks
  // `data`.
  fake_->on("GET", "/api/auth/me",
            std::vector<FakeReply>{
                FakeReply::json(200, R"({"success":true,"data":{"email":"a@b.c",)"
                                     R"("subscriptionPlan":"pro","usageCount":3}})"),
                FakeReply::json(401, R"({"detail":"expired"})"),
                FakeReply::json(200, R"({"success":true})"),
            });
  // The service's subscriptionPlan and usageCount come out as subscription_plan and usage_count,
  // and fields it left out are written as null, not dropped.
  EXPECT_EQ(*call("get_user_info"),
            R"({"email":"a@b.c","subscription_plan":"pro","subscription_status":null,)"
            R"("usage_count":3,"display_name":null})");
  EXPECT_EQ(call("get_user_info").error(), "API returned status 401 Unauthorized");
  EXPECT_EQ(call("get_user_info").error(), "Missing data in /me response");
  // Three calls with a token made three requests, so a failure is not tried again.
  const auto reqs = fake_->requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/api/auth/me");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok.en.sig");
}

TEST_F(AccountWiringAtStagingAddressTest, UsageAndAnnouncementsPassTheServiceDataThrough) {
  // The same state as "Not logged in" for get_user_info, but usage has its own sentence for it.
  auto signed_out = call("get_usage");
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), "signed out");
  EXPECT_TRUE(fake_->requests().empty());

  fake_->on("GET", "/api/announcements",
            std::vector<FakeReply>{
                FakeReply::json(200, R"({"success":true,"data":[{"id":"a1","kind":"info"}]})"),
                FakeReply::json(200, R"({"success":true})"),
                FakeReply::json(503, ""),
            });
  // Asked before sign_in(), so this request goes out without a token. The next reply has no
  // `data`, which is null here, where get_user_info makes it an error.
  EXPECT_EQ(*call("list_announcements"), R"([{"id":"a1","kind":"info"}])") << "no token needed";
  EXPECT_EQ(*call("list_announcements"), "null");
  EXPECT_EQ(call("list_announcements").error(), "server answered 503");

  sign_in();
  fake_->on("GET", "/api/usage",
            std::vector<FakeReply>{
                FakeReply::json(200, R"({"success":true,"data":{"dictations_left":7,)"
                                     R"("agent_calls_left":2}})"),
                FakeReply::json(401, R"({"detail":"x"})"),
            });
  // The field names stay as the service sent them, unlike those of the account. The 401 that
  // follows must leave the stored sign-in alone.
  EXPECT_EQ(*call("get_usage"), R"({"dictations_left":7,"agent_calls_left":2})");
  EXPECT_EQ(call("get_usage").error(), "server answered 401");
  EXPECT_EQ(*call("has_auth_token_marker"), "true") << "a refusal signs nobody out";
}

// No fake service is needed, since the link is made without asking one. The saved API address
// decides which sign-in page the link opens, so each case saves its own.
TEST_F(AccountWiringTest, SignInAnswersTheCallbackLinkWithAPendingCode) {
  struct Case {
    std::string api_url;
    std::string_view page;
  } cases[] = {
      {std::string(build::kStagingApiBase), kDevelopmentSignInPage},
      {std::string(build::kProductionApiBase), kProductionSignInPage},
  };
  for (const auto& c : cases) {
    Settings s = default_settings();
    s.api_url = c.api_url;
    ASSERT_TRUE(settings_->save(s).ok());
    auto answer = call("begin_sign_in");
    ASSERT_TRUE(answer) << answer.error();
    const auto link = nlohmann::json::parse(*answer);
    ASSERT_TRUE(link.is_string()) << *answer;
    const std::string text = link.get<std::string>();
    const std::string prefix = std::string(c.page) + "?nonce=";
    ASSERT_EQ(text.substr(0, prefix.size()), prefix) << text;
    // Takes everything after the prefix, and the pattern must match all of it, so the link may
    // carry nothing behind the 32 characters.
    const std::string code = text.substr(prefix.size());
    EXPECT_THAT(code, MatchesRegex("[A-Za-z0-9]{32}"));
    // Claims from the object the subsystem was given, which proves that the command recorded the
    // code and did not just print it.
    EXPECT_TRUE(claim_sign_in_code(*sign_ins_, code)) << "the code is pending";
  }
}

}  // namespace
}  // namespace tv
