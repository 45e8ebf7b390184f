// A browser sign-in the way the desktop delivers it: a running instance
// asks for a sign-in, then a second start of the program carries the sign-in
// link; the running instance claims its code and keeps the token in the
// keyring (gnome-keyring on a private session bus). An unknown or used code
// stores nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "account/token_store.h"
#include "config/app_folders.h"
#include "config/settings.h"
#include "fake_service/fake_service.h"
#include "port/credential_store.h"
#include "port/linux/linux_desktop.h"
#include "support/desktop_ports.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using tv::testing::ChildProcess;

using tv::testing::eventually;

TEST(SignInTwoProcesses, TheSecondStartsLinkSignsInTheRunningInstanceOnce) {
  tv::testing::start_secret_service();
  auto service = tv::testing::FakeService::on_trusted_port();
  ASSERT_TRUE(service) << tv::testing::FakeService::kTrustedPortTaken;
  tv::testing::TempDir tmp;
  const fs::path config = tmp / "config" / "com.talvoruna.desktop";
  tv::Settings settings = tv::default_settings();
  settings.api_url = service->base_url();
  tv::testing::write_text(config / "config.json", tv::settings_to_pretty_json(settings));
  tv::testing::write_text(config / "fresh-start-2.0.4", "2.12.2");
  fs::create_directories(tmp / "run");
  ::chmod((tmp / "run").c_str(), 0700);
  const fs::path events = tmp / "events.txt";
  const fs::path log = tmp / "data" / "Talvoruna" / "Logs" / "talvoruna.log";
  const std::vector<std::string> env = {
      "HOME=" + (tmp / "home").string(),
      "XDG_CONFIG_HOME=" + (tmp / "config").string(),
      "XDG_DATA_HOME=" + (tmp / "data").string(),
      "DBUS_SESSION_BUS_ADDRESS=" + tv::testing::session_bus_address(),
  };
  const std::string tool = std::string(TALVORUNA_BINARY_DIR) + "/tests/sign_in_instance";
  const std::string dir = (tmp / "run").string();

  // This process reads the same keyring and folders.
  const tv::AppFolders folders{tmp / "config", tmp / "data"};
  auto ports = tv::testing::ports_with_credentials(tv::port::secret_service_store());
  tv::clear_auth_token(*ports, folders.config_dir());

  ChildProcess first({tool, dir, events.string()}, env, true);
  auto page = first.read_line(std::chrono::seconds(20));
  ASSERT_TRUE(page) << "the running instance did not start";
  ASSERT_THAT(*page, HasSubstr("?nonce="));
  const std::string nonce = page->substr(page->find("?nonce=") + 7);
  ASSERT_EQ(nonce.size(), 32u);

  // An unknown code: nothing is stored, the pages hear the sign-in expired.
  EXPECT_EQ(ChildProcess({tool, dir, events.string(),
                          "talvoruna://auth?token=wrong&nonce=" + std::string(32, 'x')},
                         env)
                .wait_exit(),
            0);
  ASSERT_TRUE(eventually([&] {
    return tv::testing::read_text(events).find("sign-in-expired null") != std::string::npos;
  }));
  EXPECT_FALSE(fs::exists(config / ".auth_marker"));

  // The issued code.
  const std::string token = "eyJhbGciOi.J9%2Fpay.load";
  EXPECT_EQ(
      ChildProcess(
          {tool, dir, events.string(), "talvoruna://auth?token=" + token + "&nonce=" + nonce}, env)
          .wait_exit(),
      0);
  ASSERT_TRUE(eventually([&] {
    return tv::testing::read_text(events).find("auth-token-received") != std::string::npos;
  })) << tv::testing::read_text(log);
  EXPECT_EQ(tv::testing::read_text(config / ".auth_marker"), "1");
  auto stored = tv::load_auth_token(*ports);
  ASSERT_TRUE(stored.ok() && stored.value()) << (stored.ok() ? "none" : stored.error());
  EXPECT_EQ(stored.value()->view(), token);
  const std::string text = tv::testing::read_text(log);
  EXPECT_THAT(text, HasSubstr("[auth] signed in from the browser\n"));
  EXPECT_THAT(tv::testing::read_text(events), HasSubstr("auth-token-received \"" + token + "\"\n"));

  // The same code again stores nothing new.
  EXPECT_EQ(ChildProcess(
                {tool, dir, events.string(), "talvoruna://auth?token=replaced&nonce=" + nonce}, env)
                .wait_exit(),
            0);
  ASSERT_TRUE(eventually([&] {
    return tv::testing::read_text(log).find(
               "[auth] sign-in link after signing in: bringing the app forward") !=
           std::string::npos;
  }));
  stored = tv::load_auth_token(*ports);
  ASSERT_TRUE(stored.ok() && stored.value());
  EXPECT_EQ(stored.value()->view(), token);
  tv::clear_auth_token(*ports, folders.config_dir());
}

}  // namespace
