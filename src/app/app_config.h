// The built-in application configuration: identity, the three declared
// windows, the tray icon, the local-file scope, the deep-link scheme, the
// updater and the icons. Built once before the first window exists and
// constant afterwards.
//
// Thread-safety: any thread may read it.
#pragma once

#include <string>
#include <vector>

#include "port/page_files.h"
#include "port/window_host.h"

namespace tv::app {

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // with {{target}}, {{arch}}, {{current_version}}
  std::string pubkey;                  // base64 of a minisign public-key file
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  // In this order: float, island, preview.
  std::vector<port::WindowSpec> windows;
  port::TraySpec tray;
  std::string tray_icon_file;
  // The one folder pattern pages may load local files from.
  std::string local_file_scope;
  std::vector<std::string> deep_link_schemes;
  UpdaterConfig updater;
  std::vector<std::string> package_icons;
  PackageInfo package;
  port::RawIcon window_icon;
  port::RawIcon tray_icon;
  // Where a development build loads its pages from instead of the table.
  std::string dev_url;
};

const AppConfig& app_config();

// The declared window with this label, or null.
const port::WindowSpec* declared_window(const std::string& label);

}  // namespace tv::app
