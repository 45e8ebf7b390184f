// Saves the settings in a loop until it is killed: each round loads, bumps
// the counter kept in `language`, rewrites a large vocabulary stamped with
// the same counter, and saves. Tests kill it at random moments and check
// that config.json is always a whole record.
//
// Usage: settings_save_loop <roaming folder> <local folder>
#include <filesystem>
#include <string>

#include "config/app_folders.h"
#include "config/settings_store.h"
#include "support/process_defaults.h"

int main(int argc, char** argv) {
  tv::test::install_process_defaults();
  if (argc != 3) return 2;
  const tv::AppFolders folders{std::filesystem::path(argv[1]), std::filesystem::path(argv[2])};
  tv::SettingsService settings(folders.config_dir());
  for (;;) {
    auto st = settings.update([](tv::Settings& s) {
      const unsigned long n = s.language == "en" ? 1 : std::stoul(s.language) + 1;
      s.language = std::to_string(n);
      s.custom_words.clear();
      for (int i = 0; i < 200; ++i)
        s.custom_words.push_back("word-" + std::to_string(i) + "-" + std::to_string(n) +
                                 "-padding-padding-padding");
    });
    if (!st) return 1;
  }
}
