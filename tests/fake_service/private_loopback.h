// A test process's own loopback: a network namespace of its own, entered
// before its first thread starts, where 127.0.0.1 is a loopback no other
// test process shares. Tests whose fake must answer at the build's fixed
// loopback staging address then run side by side instead of one at a time,
// and nothing a test starts can reach beyond this machine's loopback.
//
// Entering needs the right to make a network namespace (root, as in CI);
// without it the process stays where it is and such tests wait their turn
// on a machine-wide lock as before.
#pragma once

namespace tv::testing {

// Set to "1" in a test program's environment, it keeps the loopback it was
// started on.
inline constexpr const char* kSharedLoopbackVariable = "TALVORUNA_TEST_SHARED_LOOPBACK";

// Call first in main, while the process has a single thread. Returns whether
// the process now has a loopback of its own.
bool enter_private_loopback();

// Brings up the loopback of a network namespace just made (it starts down).
bool bring_loopback_up();

// Whether this process (or the test process that started it) runs in a
// network namespace other than the machine's, so a port of 127.0.0.1 is its
// own.
bool in_private_loopback();

}  // namespace tv::testing
