#include "fake_service/private_loopback.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tv::testing {

bool bring_loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  if (up && !(ifr.ifr_flags & IFF_UP)) {
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
    up = ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  }
  ::close(fd);
  return up;
}

bool enter_private_loopback() {
  // A test that puts a test program beside another program on a loopback it
  // made asks it to stay there.
  if (const char* shared = std::getenv(kSharedLoopbackVariable); shared && *shared == '1')
    return false;
  if (::geteuid() != 0) return false;
  if (::unshare(CLONE_NEWNET) != 0) return false;
  return bring_loopback_up();
}

bool in_private_loopback() {
  // The machine's namespace is the one of its first process. Where that
  // cannot be read (another user's process), assume the machine's.
  struct stat own {
  }, machine{};
  if (::stat("/proc/self/ns/net", &own) != 0 || ::stat("/proc/1/ns/net", &machine) != 0)
    return false;
  return own.st_ino != machine.st_ino || own.st_dev != machine.st_dev;
}

}  // namespace tv::testing
