/*
 * Checks the token store's rules against a fake credential store and temporary folders, without a
 * keyring. A token lives in two places, the credential entry and a marker file in the config
 * folder, and the tests watch both. They make the store fail, plant odd files at the marker's path
 * or take the config folder away, then check which of the two changed. The pattern they pin down
 * is that a failed store leaves no new marker, while a failed marker does not stop the token from
 * being stored.
 */
#include "account/token_store.h"

#include <gtest/gtest.h>

#include "port/credential_store.h"
#include "port/testing/fake_credential_store.h"
#include "support/desktop_ports.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"

namespace tv {
namespace {

class TokenStoreTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  ::tv::testing::TestFolders folders{dir / "roaming", dir / "local"};
  // The fixture and the ports share this one fake, so a test can inspect entries or inject
  // failures behind the code it is testing.
  std::shared_ptr<port::FakeCredentialStore> store = std::make_shared<port::FakeCredentialStore>();
  std::shared_ptr<port::Ports> ports = testing::ports_with_credentials(store);
  Result<std::filesystem::path> config() const { return folders.value().config_dir(); }
  std::filesystem::path marker() const {
    return dir / "roaming/com.talvoruna.desktop/.auth_marker";
  }
  // Reads the entry straight from the fake, going round load_auth_token and its UTF-8 check.
  std::optional<std::string> stored() const {
    return store->entry(kCredentialService, kCredentialAccount);
  }
};

TEST_F(TokenStoreTest, StoreWritesEntryAndMarkerAndLoadReadsItBack) {
  ASSERT_TRUE(store_auth_token(*ports, config(), "header.payload.sig").ok());
  EXPECT_EQ(stored(), "header.payload.sig");
  EXPECT_EQ(testing::read_text(marker()), "1");
  EXPECT_TRUE(has_auth_marker(config()));
  auto loaded = load_auth_token(*ports);
  ASSERT_TRUE(loaded.ok());
  ASSERT_TRUE(loaded.value());
  EXPECT_EQ(loaded.value()->view(), "header.payload.sig");

  // An existing marker is rewritten with the single byte.
  testing::write_text(marker(), "stale content");
  ASSERT_TRUE(store_auth_token(*ports, config(), "second").ok());
  EXPECT_EQ(testing::read_text(marker()), "1");
  EXPECT_EQ(stored(), "second");
}

// A link planted at the marker's name (or at its temporary name) is never
// written through: its target keeps its bytes, the marker becomes a file.
TEST_F(TokenStoreTest, PlantedLinksAtTheMarkerAreNotWrittenThrough) {
  const auto victim = dir / "victim.txt";
  testing::write_text(victim, "precious");
  // Creating a symlink does not create its parent folders, and no token has been stored yet that
  // could have made them.
  std::filesystem::create_directories(marker().parent_path());
  std::filesystem::create_symlink(victim, marker());
  std::filesystem::create_symlink(victim, marker().string() + ".tmp");
  ASSERT_TRUE(store_auth_token(*ports, config(), "header.payload.sig").ok());
  EXPECT_EQ(testing::read_text(victim), "precious");
  // is_symlink looks at the name itself, without following it, so this shows the link was replaced
  // and not just that its target reads well.
  EXPECT_FALSE(std::filesystem::is_symlink(marker()));
  EXPECT_EQ(testing::read_text(marker()), "1");
}

TEST_F(TokenStoreTest, SizeLimitRefusesWithoutTouchingAnything) {
  const std::string at_limit(kMaxCredentialBytes, 'a');
  ASSERT_TRUE(store_auth_token(*ports, config(), at_limit).ok());
  std::filesystem::remove(marker());
  // Counted after the successful store, so any difference later comes from the oversized attempt
  // alone.
  const int writes = store->writes();

  // One byte over the limit, and filled with another letter so that a shortened write could not
  // pass for the old token.
  auto over = store_auth_token(*ports, config(), std::string(kMaxCredentialBytes + 1, 'b'));
  ASSERT_FALSE(over.ok());
  EXPECT_TRUE(
      over.error().starts_with("Failed to save token to the credential store: Keyring error: "))
      << over.error();
  EXPECT_EQ(store->writes(), writes);  // the store was never asked
  EXPECT_EQ(stored(), at_limit);
  EXPECT_FALSE(has_auth_marker(config()));
}

TEST_F(TokenStoreTest, StoreFailureKeepsOldTokenAndMarkerAlone) {
  ASSERT_TRUE(store_auth_token(*ports, config(), "old").ok());
  // The first store made a marker; without removing it, the check below could not tell an old
  // marker from one written by the failed store.
  std::filesystem::remove(marker());
  store->fail_with("no Secret Service can be reached in this session");
  auto r = store_auth_token(*ports, config(), "new");
  ASSERT_FALSE(r.ok());
  // The injected text comes back with two prefixes: "Keyring error: " and, in front of it, the one
  // for saving. Loading below adds only the first.
  EXPECT_EQ(r.error(),
            "Failed to save token to the credential store: Keyring error: no Secret "
            "Service can be reached in this session");
  EXPECT_FALSE(has_auth_marker(config()));
  auto loaded = load_auth_token(*ports);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "Keyring error: no Secret Service can be reached in this session");
  // Turns the failure off before the entry is looked at.
  store->fail_with(std::nullopt);
  EXPECT_EQ(stored(), "old");
}

TEST_F(TokenStoreTest, LoadWithoutEntryAndNonUtf8Entries) {
  auto none = load_auth_token(*ports);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value());

  // Four ways to break UTF-8: bytes that never occur in it, a lead byte cut off from its
  // continuation, an overlong form of "/" (c0 af), and an encoded surrogate (ed a0 80 would be
  // U+D800). A check that looks only at lead and continuation bits would let the last two through.
  for (std::string bad : {std::string("\xff\xfe"), std::string("ab\xc3"), std::string("\xc0\xaf"),
                          std::string("\xed\xa0\x80")}) {
    store->put(kCredentialService, kCredentialAccount, bad);
    auto r = load_auth_token(*ports);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Stored token is not valid UTF-8");
  }
  // Valid two-byte and four-byte sequences (U+00E9 and U+1F600) show that the check does not
  // simply demand ASCII.
  store->put(kCredentialService, kCredentialAccount, "t\xc3\xa9st-\xf0\x9f\x98\x80");
  EXPECT_TRUE(load_auth_token(*ports).ok());
  store->put(kCredentialService, kCredentialAccount, "");
  // An empty entry is still an entry: the optional is filled and its text is empty, unlike the
  // missing entry at the top of this test.
  auto empty = load_auth_token(*ports);
  ASSERT_TRUE(empty.ok() && empty.value());
  EXPECT_TRUE(empty.value()->empty());
}

TEST_F(TokenStoreTest, ClearRemovesMarkerFirstAndNeverFails) {
  clear_auth_token(*ports, config());  // nothing stored: silent
  ASSERT_TRUE(store_auth_token(*ports, config(), "tok").ok());
  store->fail_with("unreachable");
  clear_auth_token(*ports, config());
  EXPECT_FALSE(has_auth_marker(config()));  // the marker went even though the store failed
  store->fail_with(std::nullopt);
  // With the store reachable again, a second clear must work although the marker is already gone;
  // the entry's removal may not depend on the marker.
  clear_auth_token(*ports, config());
  EXPECT_FALSE(stored());
}

TEST_F(TokenStoreTest, MarkerRules) {
  // A marker that is a folder still counts.
  std::filesystem::create_directories(marker());
  EXPECT_TRUE(has_auth_marker(config()));
  // A plain remove is enough because the folder is empty.
  std::filesystem::remove(marker());

  // A marker that cannot be written (its folder is a file): the token is
  // stored anyway and storing succeeds.
  std::filesystem::remove_all(marker().parent_path());
  testing::write_text(marker().parent_path(), "not a folder");
  EXPECT_TRUE(store_auth_token(*ports, config(), "tok").ok());
  EXPECT_EQ(stored(), "tok");
  // The token is there but the marker is not, so a missing marker does not prove that no token is
  // stored.
  EXPECT_FALSE(has_auth_marker(config()));
}

// With neither folder known, config_dir() yields an error that is passed on as it is. Asking for
// the marker's path reports it, asking whether the marker exists answers no, and storing and
// clearing still reach the credential entry.
TEST(TokenStoreNoFolders, WithoutAConfigFolder) {
  ::tv::testing::TestFolders none{std::nullopt, std::nullopt};
  auto store = std::make_shared<port::FakeCredentialStore>();
  auto ports = testing::ports_with_credentials(store);
  auto p = auth_marker_path(none.value().config_dir());
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error(), "Could not determine config directory");
  EXPECT_FALSE(has_auth_marker(none.value().config_dir()));
  EXPECT_TRUE(store_auth_token(*ports, none.value().config_dir(), "tok").ok());
  EXPECT_EQ(store->entry(kCredentialService, kCredentialAccount), "tok");
  clear_auth_token(*ports, none.value().config_dir());
  EXPECT_FALSE(store->entry(kCredentialService, kCredentialAccount));
}

}  // namespace
}  // namespace tv
