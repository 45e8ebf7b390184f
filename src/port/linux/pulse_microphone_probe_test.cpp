/*
 * Points PULSE_SERVER at a socket path that does not exist and checks that the probe reports
 * NoSoundServer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "port/linux/linux_desktop.h"
#include "support/temp_dir.h"

namespace tv::port {
namespace {

TEST(PulseMicrophoneProbe, NoServerIsReportedQuickly) {
  testing::TempDir dir;
  std::string server = "unix:" + (dir / "no-such-socket").string();
  ::setenv("PULSE_SERVER", server.c_str(), 1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(native::pulse_microphone_probe()->default_input_state(),
            MicrophoneState::NoSoundServer);
  // Leaves slack above the probe's own limit of one second for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  ::unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace tv::port
