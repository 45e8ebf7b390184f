// The step of `make run` and `make install` that makes the program at the
// given path the user's handler of talvoruna: links: writes its desktop entry
// into the user's applications folder (for an installed program the one
// launcher entry, replacing the older pair; a build-tree program under its
// own hidden development entry), then asks the desktop to use it for the
// scheme. The desktop's own tools are optional; without them the entry is
// still written.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "port/linux/linux_desktop.h"
#include "shell/launch_at_login.h"

extern char** environ;

namespace {

void run_quietly(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return;
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: install_link_handler <program path>\n");
    return 2;
  }
  const auto folders = tv::app_folders_from(*tv::port::system_known_folders());
  auto file = tv::app::install_link_handler(folders, argv[1]);
  if (!file) {
    std::fprintf(stderr, "install_link_handler: %s\n", file.error().c_str());
    return 1;
  }
  run_quietly({"update-desktop-database", file->parent_path().string()});
  run_quietly({"xdg-mime", "default", file->filename().string(), "x-scheme-handler/talvoruna"});
  std::printf("desktop entry: %s\n", file->c_str());
  return 0;
}
