// The token store against a real Secret Service: gnome-keyring on a private
// session bus.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "account/account_commands.h"
#include "account/token_store.h"
#include "config/settings_store.h"
#include "port/credential_store.h"
#include "port/linux/linux_desktop.h"
#include "support/desktop_ports.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"

namespace tv {
namespace {

// Each test gets fresh folders of its own, but the keyring entry lives in the Secret Service and
// outlasts the fixture. The tests use the same service and account names, so what one leaves
// behind would be seen by the next.
class KeyringTest : public ::testing::Test {
 protected:
  // Runs once, before the first fixture is built, because SetUp already talks to the keyring.
  static void SetUpTestSuite() { testing::start_secret_service(); }
  void SetUp() override { clear_auth_token(*ports, config()); }
  void TearDown() override { clear_auth_token(*ports, config()); }
  testing::TempDir dir;
  ::tv::testing::TestFolders folders{dir / "roaming", dir / "local"};
  std::shared_ptr<port::Ports> ports =
      testing::ports_with_credentials(port::secret_service_store());
  Result<std::filesystem::path> config() const { return folders.value().config_dir(); }
  // Built from config(), which reads folders, which is built from dir. Members are initialised in
  // declaration order, so these three must stay in this order.
  SettingsService settings{config()};
  std::filesystem::path marker() const {
    return dir / "roaming/com.talvoruna.desktop/.auth_marker";
  }
};

TEST_F(KeyringTest, TokenRoundTripsAtTheSizeLimitAndOneByteMoreIsRefused) {
  std::string at_limit;
  // The alphabet has 39 characters (26 letters, 10 digits, 3 signs), so index 39 wraps back to
  // "a". A varied pattern shows a shifted or reordered piece that one repeated letter would hide.
  for (std::size_t i = 0; i < kMaxCredentialBytes; ++i)
    at_limit += "abcdefghijklmnopqrstuvwxyz0123456789-_."[i % 39];
  ASSERT_TRUE(store_auth_token(*ports, config(), at_limit).ok());
  auto loaded = load_auth_token(*ports);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  // ok() says only that the keyring answered; whether an entry exists is told by the optional
  // inside.
  ASSERT_TRUE(loaded.value());
  EXPECT_EQ(loaded.value()->view(), at_limit);
  EXPECT_EQ(testing::read_text(marker()), "1");

  // Removed so that its absence below proves the refused store wrote no new marker.
  std::filesystem::remove(marker());
  auto over = store_auth_token(*ports, config(), at_limit + "x");
  ASSERT_FALSE(over.ok());
  EXPECT_TRUE(
      over.error().starts_with("Failed to save token to the credential store: Keyring error: "));
  EXPECT_FALSE(has_auth_marker(config()));
  // A refused token must leave the earlier one in place, neither deleted nor cut to fit.
  auto still = load_auth_token(*ports);
  ASSERT_TRUE(still.ok() && still.value());
  EXPECT_EQ(still.value()->view(), at_limit);
}

TEST_F(KeyringTest, StoringReplacesAndClearingRemovesEntryAndMarker) {
  ASSERT_TRUE(store_auth_token(*ports, config(), "first").ok());
  ASSERT_TRUE(store_auth_token(*ports, config(), "second").ok());
  auto loaded = load_auth_token(*ports);
  ASSERT_TRUE(loaded.ok() && loaded.value());
  EXPECT_EQ(loaded.value()->view(), "second");
  EXPECT_TRUE(has_auth_marker(config()));

  // Signs out through the account command rather than clear_auth_token, so the path from command
  // to keyring is covered too.
  ASSERT_TRUE(logout(settings, *ports).ok());
  EXPECT_FALSE(has_auth_marker(config()));
  auto gone = load_auth_token(*ports);
  // A missing entry is a successful load with an empty optional, not an error.
  ASSERT_TRUE(gone.ok()) << gone.error();
  EXPECT_FALSE(gone.value());
  clear_auth_token(*ports, config());  // again, with nothing left: silent
}

TEST_F(KeyringTest, BytesThatAreNotUtf8SurviveTheStoreAndAreRefusedAsAToken) {
  // The length is given because the second byte is zero; without it the view would end after one
  // byte.
  ASSERT_TRUE(write_credential(*ports, kCredentialService, kCredentialAccount,
                               std::string_view("\xff\x00\xfe", 3))
                  .ok());
  auto raw = read_credential(*ports, kCredentialService, kCredentialAccount);
  ASSERT_TRUE(raw.ok() && raw.value());
  EXPECT_EQ(raw.value()->view(), std::string_view("\xff\x00\xfe", 3));
  // The raw read above succeeded on the same entry, so the refusal comes from the token's own
  // UTF-8 check and not from the keyring.
  auto token = load_auth_token(*ports);
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error(), "Stored token is not valid UTF-8");
}

// A program that tries the store on a bus without a Secret Service.
TEST(KeyringMissing, WithoutASecretServiceStoringFailsAndNothingIsWrittenInTheClear) {
  testing::TempDir dir;
  const std::string probe = std::string(TALVORUNA_BINARY_DIR) + "/tests/credential_probe";
  // The config folder is named but not created, so its existence at the end would mean the probe
  // wrote something. Error output is joined to standard output so that one pipe catches both.
  const std::string cmd =
      "XDG_CONFIG_HOME='" + (dir / "config").string() + "' '" + probe + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  // Called after the pipe is read to its end. Zero means the probe exited normally with code 0, so
  // it reports the failed store and load as text, not through its exit code.
  EXPECT_EQ(::pclose(p), 0) << out;
  EXPECT_NE(out.find("store: Failed to save token to the credential store: Keyring "
                     "error: no Secret Service can be reached in this session"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("load: Keyring error: "), std::string::npos) << out;
  // Neither the marker nor any other file holding the token was written.
  EXPECT_FALSE(std::filesystem::exists(dir / "config"));
}

}  // namespace
}  // namespace tv
