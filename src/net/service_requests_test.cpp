#include "net/service_requests.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account/token_store.h"
#include "config/settings_store.h"
#include "fake_service/fake_service.h"
#include "port/credential_store.h"
#include "port/testing/fake_credential_store.h"
#include "support/desktop_ports.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"

namespace tv {
namespace {

using namespace testing;
using std::chrono::milliseconds;

std::string b64url(std::string_view raw) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : raw) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 63]);
  return out;
}

TEST(CloudJson, EveryRequestCarriesTheIdentifyingHeadersAndTheBearerToken) {
  FakeService fake;
  fake.on("GET", "/api/list", FakeReply::json(200, R"({"data":[1]})"));
  fake.on("POST", "/api/add", FakeReply::json(200, R"({"ok":1})"));
  auto client = cloud_http_client(milliseconds(5000));
  ASSERT_TRUE(client.ok());
  auto list = get_cloud_json(client.value(), "GET", fake.base_url() + "/api/list", "tok-1");
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(list.value(), json::Json::parse("[1]"));
  const json::Json body = {{"b", 2}, {"a", "x y"}};
  auto add = get_cloud_json(client.value(), "POST", fake.base_url() + "/api/add", "tok-1", &body);
  ASSERT_TRUE(add.ok());
  EXPECT_EQ(add.value(), json::Json::parse(R"({"ok":1})"));  // no data: the whole reply

  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.header("X-Client"), "desktop");
    EXPECT_EQ(r.header("X-Talvoruna-Client"), "desktop");
    EXPECT_EQ(r.header("X-App-Version"), "2.12.2");
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
  }
  EXPECT_EQ(reqs[1].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[1].body, R"({"b":2,"a":"x y"})");
}

TEST(CloudJson, MapsRepliesToCloudErrors) {
  FakeService fake;
  FakeReply stalled;
  stalled.stall = Stall::BeforeHeaders;
  FakeReply cut = FakeReply::json(200, R"({"data":{"items":[1,2,3]}})");
  cut.cut_body_after = 9;
  struct Case {
    std::string path;
    FakeReply reply;
    std::optional<std::string> data;  // the expected value on success
    std::string text;                 // the expected error text
  } cases[] = {
      {"/null-data", FakeReply::json(200, R"({"success":true,"data":null})"), "null", ""},
      {"/401", FakeReply::json(401, R"({"detail":"expired"})"), {}, "signed out"},
      {"/404", FakeReply::json(404, "{}"), {}, "not available on the server yet"},
      {"/503", FakeReply::json(503, "down"), {}, "not available on the server yet"},
      {"/429", FakeReply::json(429, "{}"), {}, "server answered 429"},
      {"/500", FakeReply::json(500, "{}"), {}, "server answered 500"},
      {"/html", FakeReply::json(200, "<html>"), {}, "unexpected answer: "},
      {"/dup", FakeReply::json(200, R"({"data":1,"data":2})"), {}, "unexpected answer: "},
      {"/cut", cut, {}, "unexpected answer: "},
      {"/stalled", stalled, {}, "network: "},
  };
  for (const auto& c : cases) fake.on("GET", c.path, c.reply);
  auto client = cloud_http_client(milliseconds(400));
  ASSERT_TRUE(client.ok());
  for (const auto& c : cases) {
    auto r = get_cloud_json(client.value(), "GET", fake.base_url() + c.path, "t");
    if (c.data) {
      ASSERT_TRUE(r.ok()) << c.path;
      EXPECT_EQ(r.value().dump(), *c.data) << c.path;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.path;
    const std::string text = r.error();
    EXPECT_TRUE(text.starts_with(c.text)) << c.path << ": " << text;
    if (c.text.ends_with(": ")) {
      EXPECT_GT(text.size(), c.text.size()) << c.path;
    }
  }
  // Nothing was left unanswered at the network level.
  auto refused = get_cloud_json(client.value(), "GET", "http://127.0.0.1:1/x", "t");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.code(), ErrorCode::Network);
}

TEST(CloudDelete, TreatsGoneAsSuccess) {
  FakeService fake;
  fake.on("DELETE", "/api/recordings/a1", FakeReply::json(204, ""));
  fake.on("DELETE", "/api/recordings/gone", FakeReply::json(404, ""));
  fake.on("DELETE", "/api/recordings/auth", FakeReply::json(401, ""));
  fake.on("DELETE", "/api/recordings/later", FakeReply::json(503, ""));
  fake.on("DELETE", "/api/recordings/bad", FakeReply::json(500, ""));
  const std::string base = fake.base_url();
  EXPECT_TRUE(send_authorized_request(base, "/api/recordings/a1", "t").ok());
  EXPECT_TRUE(send_authorized_request(base, "/api/recordings/gone", "t").ok());
  EXPECT_EQ(send_authorized_request(base, "/api/recordings/auth", "t").failure(),
            cloud_error::signed_out());
  EXPECT_EQ(send_authorized_request(base, "/api/recordings/later", "t").failure(),
            cloud_error::not_available());
  EXPECT_EQ(send_authorized_request(base, "/api/recordings/bad", "t").failure(),
            cloud_error::server_answered(500));
  const auto first = fake.requests().at(0);
  EXPECT_EQ(first.method, "DELETE");
  EXPECT_EQ(first.header("Authorization"), "Bearer t");
  EXPECT_TRUE(first.body.empty());
}

TEST(ApiBase, ComesFromTheSettingsWithoutTrailingSlashes) {
  testing::TempDir dir;
  ::tv::testing::TestFolders folders{dir / "roaming", dir / "local"};
  SettingsService settings(dir / "roaming/com.talvoruna.desktop");
  EXPECT_EQ(api_base_url(settings), build::kProductionApiBase);
  Settings s = default_settings();
  s.api_url = std::string(build::kStagingApiBase) + "///";
  ASSERT_TRUE(settings.save(s).ok());
  EXPECT_EQ(api_base_url(settings), build::kStagingApiBase);
  EXPECT_EQ(trim_api_base("https://x.example//"), "https://x.example");
  EXPECT_EQ(trim_api_base("https://x.example"), "https://x.example");
}

TEST(AccountKey, FromTheTokensSubject) {
  const std::string key123 = "a665a45920422f9d";  // SHA-256("123"), first 8 bytes
  struct Case {
    std::string token;
    std::string key;
  } cases[] = {
      {"h." + b64url(R"({"sub":"123"})") + ".sig", key123},
      {"h." + b64url(R"({"sub":123})") + ".sig", key123},
      {"h." + b64url(R"({"sub":"123"})"), key123},  // no signature part
      {"h." + b64url(R"({"sub":"123"})") + "==.sig", key123},
      {"no-dot-at-all", ""},
      {"h..sig", ""},
      {"h." + b64url(R"({"name":"x"})") + ".s", ""},
      {"h." + b64url(R"({"sub":""})") + ".s", ""},
      {"h." + b64url(R"({"sub":null})") + ".s", ""},
      {"h." + b64url(R"({"sub":true})") + ".s", ""},
      {"h." + b64url(R"(["sub"])") + ".s", ""},
      {"h." + b64url("not json") + ".s", ""},
      {"h.ab+/cd.s", ""},  // standard base64 alphabet
  };
  for (const auto& c : cases) EXPECT_EQ(account_key_from_token(c.token), c.key) << c.token;
  // A subject whose base64url form holds "-" or "_".
  const std::string odd = "h." + b64url(R"({"sub":"??>>"})") + ".s";
  EXPECT_NE(odd.find_first_of("-_"), std::string::npos);
  EXPECT_EQ(account_key_from_token(odd).size(), 16u);
}

TEST(CloudNames, Rule) {
  EXPECT_TRUE(is_valid_cloud_name("a"));
  EXPECT_TRUE(is_valid_cloud_name("A-1_b"));
  EXPECT_TRUE(is_valid_cloud_name(std::string(64, 'x')));
  for (std::string bad : {std::string(), std::string(65, 'x'), std::string("a b"),
                          std::string("a.b"), std::string("a/b"), std::string("\xc3\xa9")})
    EXPECT_FALSE(is_valid_cloud_name(bad)) << bad;
}

TEST(Backoff, LastsHalfAnHourOnTheMonotonicClock) {
  ManualClock clock;
  BackoffSlot slot(clock);
  EXPECT_FALSE(cloud_backoff_active(slot));
  start_cloud_backoff(slot);
  EXPECT_TRUE(cloud_backoff_active(slot));
  clock.advance(std::chrono::seconds(1799));
  EXPECT_TRUE(cloud_backoff_active(slot));
  start_cloud_backoff(slot);  // moves the deadline forward
  clock.advance(std::chrono::seconds(1799));
  EXPECT_TRUE(cloud_backoff_active(slot));
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(cloud_backoff_active(slot));  // at the deadline itself
  // Each loop's slot is its own: another one was never started.
  start_cloud_backoff(slot);
  EXPECT_FALSE(cloud_backoff_active(BackoffSlot(clock)));
}

TEST(ReplyErrorText, TakesTheFirstTextInTheGivenOrder) {
  using F = ErrorField;
  struct Case {
    std::string body;
    std::initializer_list<F> order;
    std::optional<std::string> want;
  } cases[] = {
      {R"({"detail":"No speech","error":{"message":"m"}})",
       {F::Detail, F::ErrorMessage},
       "No speech"},
      {R"({"detail":"d","error":{"message":"m"}})", {F::ErrorMessage, F::Detail}, "m"},
      {R"({"detail":["list"],"error":{"message":"m"}})", {F::Detail, F::ErrorMessage}, "m"},
      {R"({"error":"plain"})", {F::ErrorMessage, F::ErrorText}, "plain"},
      {R"({"error":"plain"})", {F::ErrorMessage}, std::nullopt},
      {R"({"message":"from message"})", {F::Detail, F::Message}, "from message"},
      {R"({"detail":""})", {F::Detail}, ""},
      {"not json", {F::Detail, F::Message}, std::nullopt},
      {"", {F::Detail}, std::nullopt},
      {R"(["detail"])", {F::Detail}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(reply_error_text(c.body, c.order), c.want) << c.body;
}

TEST(FetchAuthToken, OnlyANonEmptyStoredToken) {
  testing::TempDir dir;
  ::tv::testing::TestFolders folders{dir / "roaming", dir / "local"};
  auto store = std::make_shared<port::FakeCredentialStore>();
  auto ports = testing::ports_with_credentials(store);
  EXPECT_FALSE(fetch_auth_token(*ports));
  store->put(kCredentialService, kCredentialAccount, "");
  EXPECT_FALSE(fetch_auth_token(*ports));
  store->put(kCredentialService, kCredentialAccount, "\xff");
  EXPECT_FALSE(fetch_auth_token(*ports));
  store->put(kCredentialService, kCredentialAccount, "tok");
  ASSERT_TRUE(fetch_auth_token(*ports));
  EXPECT_EQ(fetch_auth_token(*ports)->view(), "tok");
  store->fail_with("unreachable");
  EXPECT_FALSE(fetch_auth_token(*ports));
}

TEST(DeviceName, IsTheTrueSystem) { EXPECT_EQ(device_name(), "Linux PC"); }

}  // namespace
}  // namespace tv
