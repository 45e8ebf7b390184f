// talvoruna-key: what a desktop key binding runs to press, let go of or fire
// one of the program's keys in the running program, for desktops that let
// no program watch the keyboard. "talvoruna-key dictation-down" hands the
// link talvoruna://key/dictation-down to the running instance, as
// "talvoruna talvoruna://key/dictation-down" does, but without loading the
// program's window libraries first, so the press arrives as soon as a key
// seen by the program itself would.
#include <cstdio>
#include <string>
#include <vector>

#include "shell/compositor_bindings.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr,
                 "usage: talvoruna-key dictation-down|dictation-up|answer-short|answer-deep|"
                 "mode-switch|dashboard|shortcut\n");
    return 2;
  }
  const std::vector<std::string> args = {std::string("talvoruna://key/") + argv[1]};
  if (auto code = tv::app::hand_over_binding_start(args)) return *code;
  std::fprintf(stderr, "talvoruna-key: unknown key %s\n", argv[1]);
  return 2;
}
