// Starts like a second copy of the program would: tries to become the
// running instance in the folder given first, and otherwise hands the
// remaining arguments and its working folder over.
// Exit status: 0 handed over, 3 became the running instance, 2 failed.
#include <cstdio>
#include <filesystem>

#include "shell/single_instance.h"
#include "support/process_defaults.h"

int main(int argc, char** argv) {
  tv::test::install_process_defaults();
  if (argc < 2) {
    std::fprintf(stderr, "usage: second_launch <folder> [args...]\n");
    return 2;
  }
  tv::app::SingleInstanceOptions options;
  options.dir = argv[1];
  tv::app::LaunchInfo self;
  for (int i = 2; i < argc; ++i) self.args.emplace_back(argv[i]);
  self.cwd = std::filesystem::current_path().string();
  auto r = tv::app::SingleInstance::acquire(options, self);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 2;
  }
  if (!*r) return 0;
  std::printf("primary\n");
  return 3;
}
