/*
 * Pins the built-in configuration to literal values, so that a change to a window, the identity,
 * the updater address or an icon has to be made here as well. The first test walks the declared
 * windows against a table and tries the lookup by label; the second compares the remaining fields
 * one by one.
 */
#include "app/app_config.h"

#include <gtest/gtest.h>

#include "build_config.h"

namespace tv::app {
namespace {

TEST(AppConfig, DeclaredWindows) {
  const auto& c = app_config();
  ASSERT_EQ(c.windows.size(), 3u);
  // Holds what differs between the windows. The flags they have in common are checked as constants
  // in the loop.
  struct Row {
    const char* label;
    const char* title;
    double w, h;
    bool visible, focus, resizable;
  };
  const Row rows[] = {{"float", "Talvoruna Float", 64, 96, true, true, true},
                      {"island", "Talvoruna Island", 200, 44, false, true, true},
                      {"preview", "Talvoruna Preview", 460, 66, false, false, false}};
  // Compares by position, so the order of the windows is part of what is checked. The size
  // assertion above keeps the index in range.
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& w = c.windows[i];
    const Row& r = rows[i];
    EXPECT_EQ(w.label, r.label);
    EXPECT_EQ(w.title, r.title);
    EXPECT_EQ(w.url, std::string("index.html?view=") + r.label);
    EXPECT_EQ(w.size.width, r.w);
    EXPECT_EQ(w.size.height, r.h);
    EXPECT_EQ(w.visible, r.visible) << r.label;
    EXPECT_EQ(w.focus, r.focus) << r.label;
    EXPECT_EQ(w.resizable, r.resizable) << r.label;
    EXPECT_TRUE(w.focusable);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.transparent);
    EXPECT_FALSE(w.shadow);
    EXPECT_TRUE(w.skip_taskbar);
    EXPECT_FALSE(w.always_on_top);
    EXPECT_TRUE(w.file_drop);
  }
  EXPECT_EQ(declared_window("preview")->title, "Talvoruna Preview");
  // An unknown label gives null, not a default window.
  EXPECT_EQ(declared_window("dashboard"), nullptr);
}

TEST(AppConfig, IdentityTrayUpdaterAndIcons) {
  const auto& c = app_config();
  EXPECT_EQ(c.version, "2.12.2");
  EXPECT_EQ(c.identifier, "com.talvoruna.desktop");
  EXPECT_EQ(c.tray.id, "main-tray");
  EXPECT_EQ(c.tray.tooltip, "Talvoruna");
  EXPECT_EQ(c.tray_icon_file, "icons/32x32.png");
  EXPECT_EQ(c.local_file_scope, "$CONFIG/com.talvoruna.desktop/recordings/**");
  EXPECT_EQ(c.deep_link_schemes, std::vector<std::string>{"talvoruna"});
  // Always the production update address, whatever the api_url setting says.
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  EXPECT_EQ(c.updater.endpoints[0],
            std::string(build::kUpdateApiBase) +
                "/api/desktop/update/{{target}}-{{arch}}?current={{current_version}}");
  EXPECT_EQ(c.updater.pubkey.size(), 152u);
  EXPECT_EQ(c.window_icon.width, 256u);
  // Four bytes a pixel: 256 x 256 x 4 = 262144.
  EXPECT_EQ(c.window_icon.rgba.size(), 262144u);
  // By the same sum, 32 x 32 x 4 = 4096.
  EXPECT_EQ(c.tray_icon.rgba.size(), 4096u);
  EXPECT_EQ(c.package.description, "Talvoruna Desktop - System-wide voice-to-text for macOS");
}

}  // namespace
}  // namespace tv::app
