// Runs a program in a network namespace of its own in which something else
// already listens on 127.0.0.1:PORT, as when another program on the machine
// has taken that port. The namespace keeps the taken port away from every
// other test that runs meanwhile.
// Exit status: the program's; 77 when no network namespace can be made here.
//
// Usage: port_held_run PORT PROGRAM [ARGS...]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_service/private_loopback.h"

namespace {

bool write_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// A network namespace: directly when we may, else inside a user namespace
// of our own, in which we are root.
bool own_network() {
  if (::unshare(CLONE_NEWNET) == 0) return true;
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  return write_file("/proc/self/setgroups", "deny") &&
         write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: port_held_run PORT PROGRAM [ARGS...]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  if (!own_network() || !tv::testing::bring_loopback_up()) {
    std::fprintf(stderr, "port_held_run: no network namespace: %s\n", std::strerror(errno));
    return 77;
  }
  // A plain listener, as any other program's would be. It stays open
  // across the exec, so the port is taken while the program runs.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s, 4) != 0) {
    std::fprintf(stderr, "port_held_run: cannot listen on 127.0.0.1:%d: %s\n", port,
                 std::strerror(errno));
    return 2;
  }
  ::execv(argv[2], argv + 2);
  std::fprintf(stderr, "port_held_run: cannot start %s: %s\n", argv[2], std::strerror(errno));
  return 2;
}
