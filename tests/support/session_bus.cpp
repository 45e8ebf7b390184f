/*
 * Starts a private dbus-daemon and, on request, a keyring daemon and a mock notification daemon as
 * child processes, and talks to the bus over one GDBus connection of its own. The first use builds
 * the static Bus, which starts the daemon, reads its address, exports it to the environment and
 * connects. The start functions add a service under the mutex, then wait with the mutex released
 * until its bus name has an owner. The call log is fetched from the mock over the same connection,
 * so it has entries only once the notification daemon runs.
 */
#include "support/session_bus.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace tv::testing {
namespace {

// A child process that dies with the test: SIGTERM and reaped on
// destruction, SIGTERM from the kernel if the test process goes first.
class Child {
 public:
  // Argument and environment arrays are built before fork, so the child need not allocate while
  // its copy of the heap may hold a lock of another thread. The parent writes stdin_text, if there
  // is one, and closes the pipe, so the child reads the text and then end of file.
  Child(std::vector<std::string> argv, std::vector<std::string> extra_env,
        std::optional<std::string> stdin_text, bool capture_stdout) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& kv : extra_env) {
      // The key keeps its '=', so an extra HOME=/x replaces the inherited HOME=/root but leaves
      // HOMEPAGE=y alone. With both entries left in, a lookup could still find the inherited one.
      const std::string key = kv.substr(0, kv.find('=') + 1);
      std::erase_if(env, [&](const std::string& e) { return e.starts_with(key); });
      env.push_back(kv);
    }
    // These pointers lead into the strings of argv and env, so neither vector may change from here
    // on. Both arrays end in a null pointer, as exec requires.
    std::vector<char*> argp, envp;
    for (auto& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
    // Close-on-exec keeps the pipe ends out of other children, where a leftover write end would
    // stop a reader from ever seeing end of file. dup2 clears the flag on its copies, so
    // descriptors 0 and 1 survive exec.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // The death signal covers only a parent that dies after prctl. If it died earlier, the child
      // already has another parent and leaves here. The kernel ties the signal to the thread that
      // forked, so start children from a thread that lasts.
      if (::getppid() != parent) ::_exit(127);
      ::dup2(in_pipe[0], 0);
      ::dup2(capture_stdout ? out_pipe[1] : null_fd, 1);
      ::execvpe(argp[0], argp.data(), envp.data());
      ::_exit(127);
    }
    ::close(null_fd);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    if (stdin_text)
      if (::write(in_pipe[1], stdin_text->data(), stdin_text->size()) < 0) {
      }
    ::close(in_pipe[1]);
    out_fd_ = out_pipe[0];
  }
  // Up to 200 polls, 10 ms apart, give the child about two seconds to end after SIGTERM.
  ~Child() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // pid_ is still positive only if the polls never reaped the child, so it is killed outright
    // and the blocking wait leaves no zombie.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    ::close(out_fd_);
  }
  // The first line the child writes to its standard output.
  std::string read_line(std::chrono::milliseconds timeout) {
    // Polls in slices of at most 100 ms so the deadline is checked even when nothing arrives. End
    // of file ends the wait early. Both cases return what was read so far, so an empty result
    // means that no text came.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      // One byte at a time, so nothing after the newline is taken from the pipe.
      if (::read(out_fd_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
};

// If the constructor throws, ~Bus does not run, but the members already built are destroyed in
// reverse order: the daemon still stops before its folder is removed.
struct Bus {
  TempDir dir;
  std::string address;
  std::unique_ptr<Child> daemon;
  std::unique_ptr<Child> keyring;
  std::unique_ptr<Child> notifications;
  GDBusConnection* connection = nullptr;  // our own, never the process-wide one

  Bus() {
    // The daemon picks the socket's name in this folder itself, which is why its address has to be
    // read back.
    std::filesystem::create_directories(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    write_text(dir / "bus.conf",
               "<busconfig>\n  <type>session</type>\n  <listen>unix:dir=" + (dir / "run").string() +
                   "</listen>\n  <auth>EXTERNAL</auth>\n"
                   "  <policy context=\"default\">\n"
                   "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                   "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
                   "  </policy>\n</busconfig>\n");
    // No service folders: nothing is started on demand, so a test sees
    // exactly the services it started.
    daemon = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + (dir / "bus.conf").string(),
                                 "--print-address=1", "--nofork"},
        std::vector<std::string>{}, std::nullopt, true);
    // --print-address=1 sends the address to descriptor 1, the captured pipe. A daemon that exits
    // first closes the pipe and leaves the line empty.
    address = daemon->read_line(std::chrono::seconds(10));
    if (address.empty()) throw std::runtime_error("dbus-daemon did not start");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    GError* error = nullptr;
    // The message-bus flag makes GDBus say Hello to the daemon, which a client must do before
    // other calls. Unlike the shared connection from g_bus_get, this one does not end the process
    // by default when the bus goes away.
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) {
      std::string msg = error ? error->message : "unknown";
      g_clear_error(&error);
      throw std::runtime_error("cannot connect to the test bus: " + msg);
    }
  }
  // Our connection closes while the daemon still runs, then the services stop, and the bus they
  // are connected to goes last.
  ~Bus() {
    if (connection) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    notifications.reset();
    keyring.reset();
    daemon.reset();
  }
};

std::mutex& bus_mutex() {
  static std::mutex mu;
  return mu;
}

// Built on the first call; if the constructor throws, the next call tries again. Its destruction
// at normal process exit is what stops the children.
Bus& bus() {
  static Bus instance;
  return instance;
}

// Blocks for up to five seconds. Every failure comes back as null with no reason given; otherwise
// the caller owns the reply and must unref it. A floating `args` is consumed by the call.
GVariant* call_daemon(const char* dest, const char* path, const char* iface, const char* method,
                      GVariant* args) {
  return g_dbus_connection_call_sync(bus().connection, dest, path, iface, method, args, nullptr,
                                     G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

std::string python_with_dbusmock() {
  // Debian's own interpreter has python3-dbusmock; a python3 earlier on PATH may not.
  if (::access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
  return "python3";
}

}  // namespace

const std::string& session_bus_address() {
  std::lock_guard lock(bus_mutex());
  return bus().address;
}

// Asks the bus daemon itself every 20 ms, so the service need not exist yet; a failed query counts
// as no owner. With a zero timeout it returns false without asking.
bool wait_for_bus_name(const std::string& name, std::chrono::milliseconds timeout) {
  session_bus_address();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    GVariant* r =
        call_daemon("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "NameHasOwner", g_variant_new("(s)", name.c_str()));
    gboolean has = FALSE;
    if (r) {
      g_variant_get(r, "(b)", &has);
      g_variant_unref(r);
    }
    if (has) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A repeated call returns at once, without waiting for the name again.
void start_secret_service() {
  session_bus_address();
  {
    std::lock_guard lock(bus_mutex());
    Bus& b = bus();
    if (b.keyring) return;
    const auto home = b.dir / "keyring-home";
    std::filesystem::create_directories(home / "data");
    std::filesystem::create_directories(home / "run");
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    // The daemon reads the unlock password from standard input. HOME and the XDG folders all point
    // into the bus's temporary folder, which keeps the user's own keyring out of the test.
    b.keyring = std::make_unique<Child>(
        std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock",
                                 "--components=secrets"},
        std::vector<std::string>{"HOME=" + home.string(),
                                 "XDG_DATA_HOME=" + (home / "data").string(),
                                 "XDG_CONFIG_HOME=" + (home / "config").string(),
                                 "XDG_RUNTIME_DIR=" + (home / "run").string()},
        std::string("test-keyring-password"), false);
  }
  // This wait must stay outside the locked block: it calls session_bus_address(), which takes the
  // same non-recursive mutex and would deadlock.
  if (!wait_for_bus_name("org.freedesktop.secrets"))
    throw std::runtime_error("gnome-keyring-daemon did not come up");
}

// Works as start_secret_service() does, with the lock dropped before the wait for the same reason.
void start_notification_daemon() {
  session_bus_address();
  {
    std::lock_guard lock(bus_mutex());
    Bus& b = bus();
    if (b.notifications) return;
    b.notifications =
        std::make_unique<Child>(std::vector<std::string>{python_with_dbusmock(), "-m", "dbusmock",
                                                         "--template", "notification_daemon"},
                                std::vector<std::string>{}, std::nullopt, false);
  }
  if (!wait_for_bus_name("org.freedesktop.Notifications"))
    throw std::runtime_error("the notification daemon stand-in did not come up");
}

// The reply is a tuple whose only child is the array of calls, each a time stamp, a method name
// and an array of variants. A failed call gives an empty list, the same as no calls.
std::vector<BusCall> notification_daemon_calls() {
  std::vector<BusCall> out;
  GVariant* r = call_daemon("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                            "org.freedesktop.DBus.Mock", "GetCalls", nullptr);
  if (!r) return out;
  GVariant* calls = g_variant_get_child_value(r, 0);
  const gsize n = g_variant_n_children(calls);
  for (gsize i = 0; i < n; ++i) {
    guint64 stamp = 0;
    const char* method = nullptr;
    GVariant* args = nullptr;
    // '&s' borrows the string, so it is copied into the result and not freed, while '@av' hands
    // over a reference that is released below.
    g_variant_get_child(calls, i, "(t&s@av)", &stamp, &method, &args);
    BusCall call;
    call.method = method;
    const gsize m = g_variant_n_children(args);
    for (gsize j = 0; j < m; ++j) {
      // Each element is a variant box around the real value; box and value are separate references
      // and both are released.
      GVariant* boxed = g_variant_get_child_value(args, j);
      GVariant* v = g_variant_get_variant(boxed);
      if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) {
        call.args.emplace_back(g_variant_get_string(v, nullptr));
      } else {
        // FALSE leaves out type annotations, so an unsigned 5 becomes "5" and not "uint32 5".
        gchar* text = g_variant_print(v, FALSE);
        call.args.emplace_back(text);
        g_free(text);
      }
      g_variant_unref(v);
      g_variant_unref(boxed);
    }
    g_variant_unref(args);
    out.push_back(std::move(call));
  }
  g_variant_unref(calls);
  g_variant_unref(r);
  return out;
}

// Waits for the mock's reply before returning; a failed call goes unreported.
void clear_notification_daemon_calls() {
  GVariant* r = call_daemon("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                            "org.freedesktop.DBus.Mock", "ClearCalls", nullptr);
  if (r) g_variant_unref(r);
}

}  // namespace tv::testing
