// The main of every test program: a loopback of its own where it may have
// one, the process defaults, then the tests.
#include <gtest/gtest.h>

#include "fake_service/private_loopback.h"
#include "support/process_defaults.h"

int main(int argc, char** argv) {
  // Before any thread starts: a namespace is entered by the calling thread.
  tv::testing::enter_private_loopback();
  tv::test::install_process_defaults();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
