/*
 * Builds the application's fixed configuration from build constants and literals. The first call
 * to app_config() runs build(), which makes the three windows from one shared overlay template and
 * then fills in the tray, updater, package and icon data. Later calls return the same object, and
 * declared_window() searches its window list.
 */
#include "app/app_config.h"

#include "build_config.h"

namespace tv::app {

namespace {

// The overlay windows share everything but page, title, size and focus.
port::WindowSpec overlay(std::string label, std::string title, double w, double h) {
  port::WindowSpec s;
  // Must come before the label is moved from on the next line, or the address would end in an
  // unspecified view name.
  s.url = "index.html?view=" + label;
  s.label = std::move(label);
  s.title = std::move(title);
  s.size = {w, h};
  s.visible = false;
  s.focus = true;
  s.focusable = true;
  s.resizable = true;
  s.decorations = false;
  s.transparent = true;
  s.shadow = false;
  s.skip_taskbar = true;
  s.always_on_top = false;
  s.file_drop = true;
  s.shared_page_process = true;
  return s;
}

AppConfig build() {
  AppConfig c;
  c.product_name = std::string(build::kProductName);
  c.version = std::string(build::kAppVersion);
  c.identifier = std::string(build::kAppIdentifier);

  // The template starts hidden; of the three windows this one alone is shown from the start.
  auto float_window = overlay("float", "Talvoruna Float", 64, 96);
  float_window.visible = true;
  auto island = overlay("island", "Talvoruna Island", 200, 44);
  auto preview = overlay("preview", "Talvoruna Preview", 460, 66);
  preview.focus = false;
  preview.resizable = false;
  c.windows = {float_window, island, preview};

  c.tray = {"main-tray", "Talvoruna", true};
  c.tray_icon_file = "icons/32x32.png";
  // $CONFIG stays in the text as a placeholder; nothing is expanded here.
  c.local_file_scope = "$CONFIG/" + c.identifier + "/recordings/**";
  c.deep_link_schemes = {"talvoruna"};
  c.updater.endpoints = {std::string(build::kUpdateApiBase) +
                         "/api/desktop/update/{{target}}-{{arch}}?current={{current_version}}"};
  c.updater.pubkey = std::string(build::kUpdatePublicKey);
  c.package_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                     "icons/icon.icns", "icons/icon.ico"};
  c.package = {"Talvoruna", c.version, "Talvoruna",
               "Talvoruna Desktop - System-wide voice-to-text for macOS", "talvoruna-desktop"};
  c.window_icon = port::embedded_window_icon();
  c.tray_icon = port::embedded_tray_icon();
  c.dev_url = "http://localhost:1420";
  return c;
}

}  // namespace

// A function-local static is built on first use, and the language makes other threads wait until
// that is done.
const AppConfig& app_config() {
  static const AppConfig config = build();
  return config;
}

// The match is exact. The pointer leads into the static configuration's vector, so it stays valid
// while the program runs and must not be freed.
const port::WindowSpec* declared_window(const std::string& label) {
  for (const auto& w : app_config().windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

}  // namespace tv::app
