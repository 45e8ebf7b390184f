// Cold start of the program to its float window shown: each run starts the
// real executable afresh (empty home, fresh web data) on a private X server
// with a window manager and a D-Bus session, as a desktop has, and times the
// interval from the start of the process to the float window's MapNotify.
// Every run is printed, then the median, mean and spread of the 5 runs; the
// counter web_processes says how many web processes the program had started
// by then.
//
// Beside it, the same start on a headless sway, where the float is a layer
// surface: timed to its first commit after the compositor configured it
// (the map of a layer surface), read from the client's own protocol trace
// (WAYLAND_DEBUG), since no compositor tells other clients of a layer
// surface.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/wayland_session.h"
#include "support/x_session.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The web processes whose parent is `pid`.
int web_processes_of(pid_t pid) {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == pid && comm.rfind("WebKitWebProces", 0) == 0) ++n;
  }
  return n;
}

bool is_float(Display* d, Window w) {
  char* name = nullptr;
  bool yes = false;
  if (XFetchName(d, w, &name) && name) {
    yes = std::string(name) == "Talvoruna Float";
    XFree(name);
  }
  return yes;
}

void BM_ColdStartToFloatShown(benchmark::State& state) {
  tv::testing::XSession x(tv::testing::XSession::Options{.window_manager = true});
  const std::string bus = tv::testing::session_bus_address();
  Display* d = XOpenDisplay(x.display().c_str());
  if (!d) return state.SkipWithError("no X display");
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XSync(d, False);
  for (auto _ : state) {
    tv::testing::TempDir home;
    std::vector<std::string> env = x.env();
    for (auto& v : tv::testing::webkit_child_env(home.path())) env.push_back(v);
    env.push_back("HOME=" + home.path().string());
    env.push_back("XDG_RUNTIME_DIR=" + home.path().string());
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
    XSync(d, True);  // drop the previous run's notices
    const auto start = Clock::now();
    tv::testing::ChildProcess program({std::string(TALVORUNA_PROGRAM)}, env);
    bool shown = false;
    int web = 0;
    const auto deadline = start + std::chrono::seconds(20);
    while (!shown && Clock::now() < deadline) {
      while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        // The window manager reparents the program's windows into frames,
        // whose map the root window sees: each new top-level window is
        // watched itself, so its own MapNotify arrives too.
        if (e.type == CreateNotify) XSelectInput(d, e.xcreatewindow.window, StructureNotifyMask);
        if (e.type == MapNotify && is_float(d, e.xmap.window)) {
          shown = true;
          break;
        }
      }
      if (shown) break;
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      ::poll(&fd, 1, 5);
    }
    const auto elapsed = Clock::now() - start;
    if (shown) web = web_processes_of(program.pid());
    if (!shown) return state.SkipWithError("the float window was not shown");
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    state.counters["web_processes"] = web;
    std::printf("run: float shown after %.1f ms, %d web process(es)\n",
                std::chrono::duration<double, std::milli>(elapsed).count(), web);
    std::fflush(stdout);
  }
  XCloseDisplay(d);
}

BENCHMARK(BM_ColdStartToFloatShown)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true);

void BM_ColdStartToFloatMappedOnSway(benchmark::State& state) {
  tv::testing::WaylandSession wl;
  if (!wl.problem().empty()) return state.SkipWithError("sway did not start");
  const std::string bus = tv::testing::session_bus_address();
  for (auto _ : state) {
    tv::testing::TempDir home;
    std::vector<std::string> env = wl.env();
    for (auto& v : tv::testing::webkit_child_env(home.path())) env.push_back(v);
    env.push_back("HOME=" + home.path().string());
    env.push_back("XDG_RUNTIME_DIR=" + home.path().string());
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
    env.push_back("WAYLAND_DEBUG=client");
    const auto start = Clock::now();
    // The trace goes to stderr: read here from the same pipe as stdout.
    tv::testing::ChildProcess program(
        {"sh", "-c", "exec \"$0\" 2>&1", std::string(TALVORUNA_PROGRAM)}, env, true);
    bool configured = false, mapped = false;
    const auto deadline = start + std::chrono::seconds(20);
    while (!mapped && Clock::now() < deadline) {
      auto line = program.read_line(std::chrono::milliseconds(100));
      if (!line) continue;
      // The float is the only overlay shown at start: the first layer
      // surface the compositor configures.
      if (!configured && line->find("-> zwlr_layer_surface_v1@") != std::string::npos &&
          line->find(".ack_configure(") != std::string::npos) {
        configured = true;
      } else if (configured && line->find("-> wl_surface@") != std::string::npos &&
                 line->find(".commit()") != std::string::npos) {
        mapped = true;
      }
    }
    const auto elapsed = Clock::now() - start;
    if (!mapped) return state.SkipWithError("the float was not mapped");
    const int web = web_processes_of(program.pid());
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    state.counters["web_processes"] = web;
    std::printf("run (sway): float mapped after %.1f ms, %d web process(es)\n",
                std::chrono::duration<double, std::milli>(elapsed).count(), web);
    std::fflush(stdout);
  }
}

BENCHMARK(BM_ColdStartToFloatMappedOnSway)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true);

}  // namespace
