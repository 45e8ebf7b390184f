// XDG base directories: an absolute $XDG_CONFIG_HOME / $XDG_DATA_HOME /
// $XDG_CACHE_HOME wins; otherwise ~/.config, ~/.local/share and ~/.cache
// under an absolute $HOME. The
// profile folder is the home: an absolute $HOME, else the user database's.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "port/known_folders.h"
#include "port/linux/linux_desktop.h"

namespace tv::port {

namespace {

std::optional<std::filesystem::path> xdg_folder(const char* var, const char* home_suffix) {
  if (const char* v = std::getenv(var); v && *v == '/') return std::filesystem::path(v);
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    return std::filesystem::path(home) / home_suffix;
  return std::nullopt;
}

class XdgKnownFolders final : public KnownFolders {
 public:
  std::optional<std::filesystem::path> roaming_app_data() const override {
    return xdg_folder("XDG_CONFIG_HOME", ".config");
  }
  std::optional<std::filesystem::path> local_app_data() const override {
    return xdg_folder("XDG_DATA_HOME", ".local/share");
  }
  std::optional<std::filesystem::path> cache() const override {
    return xdg_folder("XDG_CACHE_HOME", ".cache");
  }
  std::optional<std::filesystem::path> profile() const override {
    if (const char* home = std::getenv("HOME"); home && *home == '/')
      return std::filesystem::path(home);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] != '/')
      return std::nullopt;
    return std::filesystem::path(found->pw_dir);
  }
};

}  // namespace

std::shared_ptr<const KnownFolders> system_known_folders() {
  static auto provider = std::make_shared<XdgKnownFolders>();
  return provider;
}

}  // namespace tv::port
