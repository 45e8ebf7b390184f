#include "support/pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace tv::testing {

namespace {

using namespace std::chrono_literals;

bool can_connect(const std::filesystem::path& socket_path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::filesystem::path& log) {
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace

PulseServer::PulseServer() : PulseServer(Options{}) {}

PulseServer::PulseServer(Options options) : options_(std::move(options)) {
  socket_ = dir_ / "native";
  std::filesystem::create_directories(dir_ / "home");
  std::filesystem::create_directories(dir_ / "runtime");
  ::chmod((dir_ / "runtime").c_str(), 0700);
  // Running as root needs --system=false to stay a per-user server.
  std::vector<std::string> argv = {
      "pulseaudio",
      "--daemonize=no",
      "--exit-idle-time=-1",
      "--disallow-exit",
      "--system=false",
      "--use-pid-file=false",
      "--disable-shm=true",
      "--log-target=stderr",
      "-n",
      "--load=module-null-sink sink_name=" + options_.sink_name + " rate=" +
          std::to_string(options_.rate) + " channels=" + std::to_string(options_.channels),
      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string(),
  };
  pid_ = spawn(argv, environment(), dir_ / "pulseaudio.log");
  if (pid_ < 0) {
    error_ = "could not start pulseaudio";
    return;
  }
  for (int i = 0; i < 200; ++i) {
    if (can_connect(socket_)) {
      // The default source is the sink's monitor, set explicitly so that no
      // guess of the server's decides it.
      if (run({"pactl", "--server=" + server(), "set-default-source", monitor()}) != 0)
        error_ = "pactl could not set the default source";
      return;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  error_ = "pulseaudio did not come up: " + read_text(dir_ / "pulseaudio.log");
}

PulseServer::~PulseServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::vector<std::string> PulseServer::environment() const {
  const char* path = std::getenv("PATH");
  return {
      "PATH=" + std::string(path ? path : "/usr/bin:/bin"),
      "HOME=" + (dir_ / "home").string(),
      "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(),
      "XDG_CONFIG_HOME=" + (dir_ / "home/.config").string(),
      "PULSE_SERVER=" + server(),
  };
}

int PulseServer::run(const std::vector<std::string>& argv) const {
  pid_t pid = spawn(argv, environment(), dir_ / "tools.log");
  if (pid < 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool PulseServer::play(const std::filesystem::path& file) const {
  return run({"paplay", "--server=" + server(), "--device=" + sink(), file.string()}) == 0;
}

bool make_spoken_wav(const std::filesystem::path& out, const std::string& text, int seconds) {
  const std::filesystem::path speech = out.string() + ".speech.wav";
  const std::string pad = std::to_string(seconds) + ".5", length = std::to_string(seconds);
  return std::system(("espeak-ng -w '" + speech.string() + "' '" + text + "'").c_str()) == 0 &&
         std::system(("sox '" + speech.string() + "' '" + out.string() + "' pad 0 " + pad +
                      " trim 0 " + length)
                         .c_str()) == 0;
}

}  // namespace tv::testing
