/*
 * Checks which folders AppFolders derives from given system folders, and that it keeps the values
 * it was built from.
 */
#include "config/app_folders.h"

#include <gtest/gtest.h>

#include "port/known_folders.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using Folder = std::optional<fs::path>;

TEST(AppFolders, ConfigFolderOnlyUnderAnAbsoluteRoamingFolder) {
  struct Case {
    Folder roaming;
    Folder config;  // nothing: "Could not determine config directory"
    // Paths compare by their parts, without being resolved, so "./com.talvoruna.desktop" for no
    // roaming folder and "com.talvoruna.desktop" for an empty one are different results here.
    fs::path app;
  } cases[] = {
      {fs::path("/home/u/.config"), fs::path("/home/u/.config/com.talvoruna.desktop"),
       fs::path("/home/u/.config/com.talvoruna.desktop")},
      {std::nullopt, std::nullopt, fs::path("./com.talvoruna.desktop")},
      {fs::path("rel"), std::nullopt, fs::path("rel/com.talvoruna.desktop")},
      {fs::path(""), std::nullopt, fs::path("com.talvoruna.desktop")},
  };
  for (const auto& c : cases) {
    // Names the roaming folder in the message of a failed check, since the cases share the same
    // lines.
    SCOPED_TRACE(c.roaming ? c.roaming->string() : "(none)");
    const AppFolders folders(c.roaming, fs::path("/l"));
    auto config = folders.config_dir();
    if (c.config) {
      ASSERT_TRUE(config.ok()) << config.error();
      EXPECT_EQ(*config, *c.config);
    } else {
      ASSERT_FALSE(config.ok());
      EXPECT_EQ(config.error(), "Could not determine config directory");
    }
    EXPECT_EQ(folders.app_folder(), c.app);
    EXPECT_EQ(folders.local(), fs::path("/l"));
  }
}

TEST(AppFolders, TakenOnceFromTheKnownFolders) {
  port::FixedKnownFolders known(fs::path("/r"), fs::path("/l"));
  const AppFolders folders = app_folders_from(known);
  EXPECT_EQ(folders.roaming(), fs::path("/r"));
  EXPECT_EQ(folders.local(), fs::path("/l"));
  // The known folders are a temporary that is gone after this statement, so the checks below rely
  // on AppFolders holding its own values.
  const AppFolders none = app_folders_from(port::FixedKnownFolders(std::nullopt, std::nullopt));
  EXPECT_FALSE(none.roaming());
  EXPECT_FALSE(none.local());
  EXPECT_FALSE(AppFolders().config_dir().ok());
}

}  // namespace
}  // namespace tv
