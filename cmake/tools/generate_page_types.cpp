// Writes the pages' generated module of command and event names (see
// app/page_types.h) to the path given, when its text has changed. The
// program's subsystems are built as the tests build them (no folders, a
// desktop without ports, no window host), listed and let go; nothing starts.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "app/page_types.h"
#include "app/program_subsystems.h"
#include "support/test_program.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: generate_page_types <output .ts>\n");
    return 2;
  }
  std::string text;
  {
    tv::testing::TestProgram program{tv::AppFolders()};
    const tv::app::SubsystemList subsystems = tv::app::make_program_subsystems(program.services());
    text = tv::app::page_types_module(subsystems);
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in && old == text) return 0;
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "generate_page_types: could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
