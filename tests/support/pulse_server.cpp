#include "support/pulse_server.h"

#include "support/x_session.h"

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

// How long PipeWire's session manager may take to settle a default device a
// test has set: on a loaded machine it answers in seconds, not moments.
constexpr auto kDefaultsSettle = std::chrono::seconds(30);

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

const char* sound_server_name(SoundServerKind kind) {
  return kind == SoundServerKind::PipeWire ? "PipeWire" : "PulseAudio";
}

PulseServer::PulseServer() : PulseServer(Options{}) {}

PulseServer::PulseServer(Options options) : options_(std::move(options)) {
  std::filesystem::create_directories(dir_ / "home");
  std::filesystem::create_directories(dir_ / "runtime");
  ::chmod((dir_ / "runtime").c_str(), 0700);
  if (options_.kind == SoundServerKind::PulseAudio) {
    socket_ = dir_ / "native";
  } else {
    // PipeWire's Pulse server listens in the runtime folder; its session
    // manager wants a session bus, which outlives the server's restarts.
    socket_ = dir_ / "runtime/pulse/native";
    bus_address_ = "unix:path=" + (dir_ / "bus").string();
    bus_pid_ =
        spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus_address_},
              environment(), dir_ / "dbus.log");
    // Waits on an outside process: the bus daemon starting.
    const bool up = bus_pid_ > 0 && wait_until([&] { return can_connect(dir_ / "bus"); }, 4s, 20ms);
    if (!up) {
      error_ = "dbus-daemon did not come up: " + read_text(dir_ / "dbus.log");
      return;
    }
  }
  start();
}

void PulseServer::launch() {
  pids_.clear();
  const auto env = environment();
  if (options_.kind == SoundServerKind::PulseAudio) {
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
    pids_.push_back(spawn(argv, env, dir_ / "pulseaudio.log"));
    return;
  }
  pids_.push_back(spawn({"pipewire"}, env, dir_ / "pipewire.log"));
  pids_.push_back(spawn({"wireplumber"}, env, dir_ / "wireplumber.log"));
  pids_.push_back(spawn({"pipewire-pulse"}, env, dir_ / "pipewire-pulse.log"));
}

bool PulseServer::wait_until_up() {
  bool exited = false;
  // Waits on an outside process: the sound server answering pactl, unless
  // one of its programs ends first.
  const bool up = wait_until(
      [&] {
        if (can_connect(socket_) && pactl({"info"}) == 0) return true;
        for (pid_t& pid : pids_) {
          int status = 0;
          if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            exited = true;
          }
        }
        return exited;
      },
      5s, 20ms);
  return up && !exited;
}

bool PulseServer::set_up_devices() {
  if (options_.kind == SoundServerKind::PipeWire &&
      pactl({"load-module", "module-null-sink", "sink_name=" + options_.sink_name,
             "rate=" + std::to_string(options_.rate),
             "channels=" + std::to_string(options_.channels)}) != 0) {
    error_ = "pactl could not make the sink";
    return false;
  }
  // A default sink is set below, once PipeWire lists the sink just made.
  for (const auto& command : options_.setup) {
    if (command.size() == 2 && command[0] == "set-default-sink") continue;
    if (pactl(command) != 0) {
      error_ = "pactl could not set up the devices (" + command.front() + ")";
      return false;
    }
  }
  // A default sink set above is waited for as the default source is below:
  // PipeWire's session manager may pick its own while devices come.
  for (const auto& command : options_.setup) {
    if (command.size() != 2 || command[0] != "set-default-sink") continue;
    // Waits on an outside process: PipeWire's session manager taking the default sink.
    const bool set = wait_until(
        [&] {
          if (pactl(command) != 0) return false;
          auto now = pactl_output({"get-default-sink"});
          return now && *now == command[1] + "\n";
        },
        kDefaultsSettle, 20ms);
    if (!set) {
      error_ = "the default sink did not become " + command[1];
      return false;
    }
  }
  // The default source is set explicitly so that no guess of the server's
  // decides it; PipeWire's session manager takes it on a moment later.
  const std::string source = options_.default_source.empty() ? monitor() : options_.default_source;
  // Waits on an outside process: PipeWire's session manager taking the
  // default source (a device just made may take a moment to be listed).
  if (wait_until(
          [&] {
            if (pactl({"set-default-source", source}) != 0) return false;
            auto now = pactl_output({"get-default-source"});
            return now && *now == source + "\n";
          },
          kDefaultsSettle, 20ms))
    return true;
  error_ = "the default source did not become " + source;
  return false;
}

bool PulseServer::start() {
  error_.clear();
  launch();
  // What the servers said, for a start that failed.
  const auto logs = [this] {
    std::string out;
    for (const char* name :
         {"pulseaudio.log", "pipewire.log", "wireplumber.log", "pipewire-pulse.log"})
      if (std::filesystem::exists(dir_ / name))
        out += std::string(name) + ": " + read_text(dir_ / name) + "\n";
    return out;
  };
  if (!wait_until_up()) {
    error_ = std::string(sound_server_name(options_.kind)) + " did not come up: " + logs();
    return false;
  }
  if (set_up_devices()) return true;
  // A session manager that never took a default says why in its log.
  error_ += "\n" + logs();
  return false;
}

void PulseServer::kill(int signal) {
  // The Pulse server first, so clients see it go before the rest.
  for (auto it = pids_.rbegin(); it != pids_.rend(); ++it)
    if (*it > 0) ::kill(*it, signal);
  for (pid_t& pid : pids_) {
    if (pid <= 0) continue;
    // Waits on an outside process: the killed sound server going away.
    const bool gone = wait_until(
        [&] {
          int status = 0;
          return ::waitpid(pid, &status, WNOHANG) == pid;
        },
        5s, 20ms);
    if (!gone) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    pid = -1;
  }
}

PulseServer::~PulseServer() {
  kill(SIGTERM);
  if (bus_pid_ > 0) {
    ::kill(bus_pid_, SIGTERM);
    ::waitpid(bus_pid_, nullptr, 0);
  }
}

std::vector<std::string> PulseServer::environment() const {
  const char* path = std::getenv("PATH");
  std::vector<std::string> env = {
      "PATH=" + std::string(path ? path : "/usr/bin:/bin"),
      "HOME=" + (dir_ / "home").string(),
      "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(),
      "XDG_CONFIG_HOME=" + (dir_ / "home/.config").string(),
      "PULSE_SERVER=" + server(),
  };
  if (!bus_address_.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address_);
  return env;
}

int PulseServer::run(const std::vector<std::string>& argv) const {
  pid_t pid = spawn(argv, environment(), dir_ / "tools.log");
  if (pid < 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int PulseServer::pactl(std::vector<std::string> args) const {
  args.insert(args.begin(), {"pactl", "--server=" + server()});
  return run(args);
}

std::optional<std::string> PulseServer::pactl_output(std::vector<std::string> args) const {
  const auto out = dir_ / "pactl.out";
  std::filesystem::remove(out);
  args.insert(args.begin(), {"pactl", "--server=" + server()});
  pid_t pid = spawn(args, environment(), out);
  if (pid < 0) return std::nullopt;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  return read_text(out);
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
