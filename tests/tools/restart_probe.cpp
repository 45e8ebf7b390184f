// Restarts itself the way the program does, with an update that replaces
// its own file on the way out. Each start appends "probe" to
// $TV_RESTART_DIR/runs; the first one then installs $TV_RESTART_DIR/new
// over its own file in the exit hook and restarts. A later start ends.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "shell/exit_hook.h"
#include "support/process_defaults.h"

int main(int, char** argv) {
  tv::test::install_process_defaults();
  const char* dir_env = std::getenv("TV_RESTART_DIR");
  if (!dir_env) return 2;
  const std::filesystem::path dir = dir_env;
  const bool first = !std::filesystem::exists(dir / "runs");
  std::ofstream(dir / "runs", std::ios::app) << "probe\n";
  if (!first) return 0;
  const std::filesystem::path self = std::filesystem::absolute(argv[0]);
  tv::app::ExitPath exit;
  exit.set_steps({[&] { std::filesystem::rename(dir / "new", self); }, nullptr});
  exit.restart();
}
