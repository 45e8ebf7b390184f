// The main of every test program: the process defaults, then the tests.
#include <gtest/gtest.h>

#include "support/process_defaults.h"

int main(int argc, char** argv) {
  tv::test::install_process_defaults();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
