/*
 * Runs a headless sway over a private runtime folder and drives it through small tool processes.
 * The constructor writes the configuration, starts the compositor, waits until both its sockets
 * show up in that folder and, if XWayland is wanted, has sway itself report the display number. A
 * compositor that does not come up leaves its reason in problem_, so a caller looks at problem()
 * first. env() and swaymsg() then hand the sockets found to each later tool.
 */
#include "support/wayland_session.h"

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace tv::testing {

namespace {

// The focused node below `node`: its app_id, else its XWayland class
// (its title with `title`).
std::optional<std::string> focused_in(const nlohmann::json& node, bool title = false) {
  if (node.value("focused", false)) {
    if (title) return node.contains("name") && node["name"].is_string()
                          ? node["name"].get<std::string>()
                          : std::string();
    // sway gives an XWayland window a null app_id, so the string check is what lets such a window
    // fall through to its class.
    if (node.contains("app_id") && node["app_id"].is_string())
      return node["app_id"].get<std::string>();
    if (node.contains("window_properties") && node["window_properties"].contains("class"))
      return node["window_properties"]["class"].get<std::string>();
    // An empty string still ends the search: the focus was found but has no name to give, while
    // nullopt sends the caller on to the next sibling.
    return std::string();
  }
  for (const char* key : {"nodes", "floating_nodes"}) {
    if (!node.contains(key)) continue;
    for (const auto& child : node[key])
      if (auto found = focused_in(child, title)) return found;
  }
  return std::nullopt;
}

}  // namespace

WaylandSession::WaylandSession() : WaylandSession(Options{}) {}

WaylandSession::WaylandSession(Options options) {
  const fs::path runtime = dir_ / "runtime";
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  std::string config = "output HEADLESS-1 resolution 1280x800\n";
  // With "force" XWayland starts together with sway instead of waiting for a first X client.
  config += options.xwayland ? "xwayland force\n" : "xwayland disable\n";
  for (const auto& line : options.config) config += line + "\n";
  write_text(dir_ / "config", config);
  const std::vector<std::string> env = {
      "PATH=/usr/bin:/bin",
      "HOME=" + dir_.path().string(),
      "XDG_RUNTIME_DIR=" + runtime.string(),
      "WLR_BACKENDS=headless",
      "WLR_RENDERER=pixman",
      "WLR_LIBINPUT_NO_DEVICES=1",
  };
  // sway refuses root: inside a user namespace it runs as uid 1000, which
  // is this process's own uid outside, so the files it makes are ours.
  const std::string log = (dir_ / "sway.log").string();
  // Each exec replaces the process before it, sh by unshare and unshare by sway, so the pid held
  // in sway_ is the compositor's own and the destructor's signal reaches it.
  sway_.emplace(std::vector<std::string>{"sh", "-c",
                                         "exec unshare -U --map-user=1000 --map-group=1000 "
                                         "sway -c '" +
                                             (dir_ / "config").string() + "' >'" + log + "' 2>&1"},
                env, false, ChildProcess::Env::kOnly);
  const bool up = wait_until(
      [&] {
        // A dead sway ends the wait at once, so true here does not mean ready; the check after the
        // wait asks running() again.
        if (!sway_->running()) return true;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(runtime, ec)) {
          const std::string name = e.path().filename().string();
          // "wayland-1" is taken, its lock file "wayland-1.lock" is passed over.
          if (name.rfind("wayland-", 0) == 0 && name.find(".lock") == std::string::npos)
            socket_ = e.path().string();
          if (name.rfind("sway-ipc.", 0) == 0) ipc_ = e.path().string();
        }
        return !socket_.empty() && !ipc_.empty();
      },
      std::chrono::seconds(20));
  if (!up || !sway_->running() || socket_.empty()) {
    problem_ = "sway did not start: " + read_text(dir_ / "sway.log");
    return;
  }
  if (options.xwayland) {
    // XWayland's display is in the environment of what sway starts.
    const std::string ask = "echo \"$DISPLAY\" > '" + (dir_ / "x-display").string() + "'";
    // An exec run before XWayland is ready writes an empty line, so each round asks again and
    // watches the file for 500 ms: about 40 rounds in the 20 seconds.
    if (!wait_until(
            [&] {
              (void)swaymsg({"exec", ask});
              return wait_until(
                  [&] {
                    std::string d = read_text(dir_ / "x-display");
                    while (!d.empty() && (d.back() == '\n' || d.back() == ' ')) d.pop_back();
                    x_display_ = d;
                    return !x_display_.empty();
                  },
                  std::chrono::milliseconds(500));
            },
            std::chrono::seconds(20), std::chrono::milliseconds(1))) {
      problem_ = "XWayland did not start: " + read_text(dir_ / "sway.log");
      return;
    }
    // XWayland answers once a client gets through.
    if (!wait_until([&] { return capture_output({"xdpyinfo"}, {"DISPLAY=" + x_display_}) != ""; },
                    std::chrono::seconds(20), std::chrono::milliseconds(50)))
      problem_ = "XWayland does not answer on " + x_display_;
  }
}

// Members go in reverse order, so sway_ is stopped before dir_, which holds its sockets and log.
WaylandSession::~WaylandSession() = default;

std::vector<std::string> WaylandSession::env() const {
  // As an absolute path the socket is found without XDG_RUNTIME_DIR, so a client may have a
  // runtime folder of its own.
  std::vector<std::string> env = {"WAYLAND_DISPLAY=" + socket_, "XDG_SESSION_TYPE=wayland"};
  if (!x_display_.empty()) env.push_back("DISPLAY=" + x_display_);
  return env;
}

std::string WaylandSession::swaymsg(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"swaymsg", "-s", ipc_};
  argv.insert(argv.end(), args.begin(), args.end());
  return capture_output(argv, {});
}

std::string WaylandSession::focused_app() const {
  const std::string tree = swaymsg({"-t", "get_tree"});
  // Parsing without exceptions: when swaymsg fails and prints nothing, the result is discarded and
  // the answer is "".
  auto json = nlohmann::json::parse(tree, nullptr, false);
  if (json.is_discarded()) return "";
  return focused_in(json).value_or("");
}

std::string WaylandSession::focused_title() const {
  auto json = nlohmann::json::parse(swaymsg({"-t", "get_tree"}), nullptr, false);
  if (json.is_discarded()) return "";
  return focused_in(json, true).value_or("");
}

int WaylandSession::screenshot(const std::filesystem::path& path, const std::string& output) const {
  std::vector<std::string> argv = {"grim"};
  if (!output.empty()) argv.insert(argv.end(), {"-o", output});
  argv.push_back(path.string());
  ChildProcess p(argv, env());
  return p.wait_exit();
}

int WaylandSession::wtype(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"wtype"};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess p(argv, env());
  return p.wait_exit();
}

std::string WaylandSession::log() const { return read_text(dir_ / "sway.log"); }

}  // namespace tv::testing
