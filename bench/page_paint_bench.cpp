// The program's windows as a user waits on them, timed from outside: the
// built executable runs on its own X server with a window manager, a D-Bus
// session with the Secret Service, PulseAudio and the fake service, with
// 1,000 entries in its history. Each page says in the program's log when its
// first frame with words was painted ("[page] history text painted at <ms>",
// the wall clock); the bench reads the log and sets that beside the moment
// it asked for the window.
//
// - link → history page painted: `talvoruna talvoruna://open?page=history`
//   started beside the running program, a first opening, then (the window
//   closed by its window-manager close) a second;
// - onboarding first paint: a signed-out start to the onboarding window's
//   words;
// - history scrolling: the frames repainted after each wheel notch over the
//   history page, their median and 95th percentile;
// - idle web memory: the total PSS of the program's web processes a few
//   seconds after a signed-in start, with nothing open but the float.
//
// The peer of every figure, from the same run: a minimal WebKitGTK window
// (bench/peers/static_page_window) loading one static page, from its
// process start to its first painted frame, and its web process's PSS.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "history/history_file.h"
#include "support/program_world.h"
#include "support/temp_dir.h"
#include "support/x_session.h"

// Xlib last: its macros (Status, None, Bool) would rename the project's words.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XTest.h>
#include <png.h>
#include <poll.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tv::testing::ChildProcess;

double wall_ms() {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count()) /
         1000.0;
}

// Every "[page] <what> text painted at <ms> (<n> ms after the page began)"
// line of the log, in order: the wall-clock time of the frame, and how long
// after the page's own start it came.
struct Mark {
  double at = 0;
  double since_page_start = 0;
};
std::vector<Mark> painted_marks(const fs::path& log, const std::string& what) {
  const std::string text = tv::testing::read_text(log);
  const std::string key = "[page] " + what + " text painted at ";
  std::vector<Mark> marks;
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    char* end = nullptr;
    Mark m;
    m.at = std::strtod(text.c_str() + at + key.size(), &end);
    if (end && *end == ' ' && end[1] == '(') m.since_page_start = std::strtod(end + 2, nullptr);
    marks.push_back(m);
  }
  return marks;
}

// Waits for the `n`-th mark of `what` (counted from 1).
std::optional<Mark> wait_mark(const fs::path& log, const std::string& what, size_t n,
                              std::chrono::seconds limit = 60s) {
  std::optional<Mark> found;
  tv::testing::wait_until(
      [&] {
        auto marks = painted_marks(log, what);
        if (marks.size() >= n) found = marks[n - 1];
        return found.has_value();
      },
      limit, 20ms);
  return found;
}

// /proc facts: a process's parent, its command name, its PSS.
struct ProcFacts {
  pid_t ppid = 0;
  std::string comm;
};
std::optional<ProcFacts> proc_facts(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  const auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  ProcFacts f;
  f.comm = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 2));
  char state;
  rest >> state >> f.ppid;
  return f;
}

// Every WebKit web process below `root`, however deep (a sandbox may stand
// between).
std::vector<pid_t> web_processes_under(pid_t root) {
  std::vector<std::pair<pid_t, ProcFacts>> all;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (auto f = proc_facts(pid)) all.emplace_back(pid, *f);
  }
  std::vector<pid_t> below{root}, web;
  for (size_t i = 0; i < below.size(); ++i)
    for (const auto& [pid, f] : all)
      if (f.ppid == below[i]) {
        below.push_back(pid);
        if (f.comm.rfind("WebKitWebProces", 0) == 0) web.push_back(pid);
      }
  return web;
}

double pss_mb(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long kb = 0;
  while (rollup >> key) {
    if (key == "Pss:") {
      rollup >> kb;
      break;
    }
    rollup.ignore(1 << 12, '\n');
  }
  return static_cast<double>(kb) / 1024.0;
}

// The program's world: 1,000 entries in the history, signed in or out.
struct Sitting {
  explicit Sitting(bool signed_in) : world(true) {
    if (!world.fake) return;
    if (!signed_in) world.home.emplace(world.fake->base_url(), false);
    std::vector<tv::HistoryEntry> list;
    for (int i = 0; i < 1000; ++i) {
      tv::HistoryEntry e;
      e.timestamp = std::to_string(1'760'000'000 + i * 600);
      e.id = e.timestamp + "_00000000" + std::to_string(1000 + i);
      e.text = "Entry " + std::to_string(i) +
               ": remind me to send the quarterly numbers to the team before Friday, and "
               "book the café near the station for the Überraschung dinner next week.";
      e.duration_secs = 7.5;
      e.language = "en";
      list.push_back(std::move(e));
    }
    (void)tv::save_history_file(world.home->config() / "history.json", list);
  }
  std::string problem() const { return world.problem(); }
  tv::testing::ProgramWorld world;
};

// The window named `title` on `d`, or 0.
Window find_window(Display* d, const std::string& title) {
  std::vector<Window> todo{DefaultRootWindow(d)};
  while (!todo.empty()) {
    Window w = todo.back();
    todo.pop_back();
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
      const bool match = title == name;
      XFree(name);
      if (match) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
      for (unsigned i = 0; i < n; ++i) todo.push_back(children[i]);
      if (children) XFree(children);
    }
  }
  return 0;
}

// Asks the window manager to close the top-level window named `title`.
bool close_window(const std::string& display, const std::string& title) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  const Window w = find_window(d, title);
  if (w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
  }
  XSync(d, False);
  XCloseDisplay(d);
  return w != 0;
}

// Scrolling by wheel, as a user does: the pointer over the window named
// `title`, one wheel notch down every 300 ms, and every frame the window is
// repainted with (X damage) timed. A frame's time is the interval from the
// notch, or from the frame before it while the scroll goes on; damage
// within 2 ms of the last is the same frame.
struct ScrollFigures {
  double p50 = -1, p95 = -1, worst = -1;
  size_t frames = 0;
};
ScrollFigures scroll_frames(const std::string& display, const std::string& title) {
  ScrollFigures f;
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return f;
  int damage_event = 0, damage_error = 0;
  const Window w = XDamageQueryExtension(d, &damage_event, &damage_error) ? find_window(d, title) : 0;
  if (!w) {
    XCloseDisplay(d);
    return f;
  }
  XWindowAttributes a;
  XGetWindowAttributes(d, w, &a);
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), a.width * 2 / 3, a.height * 2 / 3, &x, &y,
                        &child);
  XTestFakeMotionEvent(d, -1, x, y, 0);
  XSync(d, False);
  std::this_thread::sleep_for(500ms);
  const Damage damage = XDamageCreate(d, w, XDamageReportNonEmpty);
  XSync(d, False);
  std::vector<double> frames;
  for (int notch = 0; notch < 15; ++notch) {
    XDamageSubtract(d, damage, 0, 0);
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
    }
    const double sent = wall_ms();
    XTestFakeButtonEvent(d, 5, True, 0);
    XTestFakeButtonEvent(d, 5, False, 0);
    XFlush(d);
    double last = sent;
    while (wall_ms() < sent + 300) {
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      ::poll(&fd, 1, 2);
      while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != damage_event + XDamageNotify) continue;
        const double at = wall_ms();
        XDamageSubtract(d, damage, 0, 0);
        if (at - last < 2 && last != sent) continue;
        frames.push_back(at - last);
        last = at;
      }
    }
  }
  XDamageDestroy(d, damage);
  XCloseDisplay(d);
  if (frames.empty()) return f;
  std::sort(frames.begin(), frames.end());
  f.frames = frames.size();
  f.p50 = frames[frames.size() / 2];
  f.p95 = frames[std::min(frames.size() - 1, frames.size() * 95 / 100)];
  f.worst = frames.back();
  return f;
}

// The image as an RGB PNG on `out`.
void write_png(FILE* out, XImage* img, int width, int height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_byte> row(static_cast<size_t>(width) * 3);
  if (!setjmp(png_jmpbuf(png))) {
    png_init_io(png, out);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const unsigned long p = XGetPixel(img, x, y);
        row[static_cast<size_t>(x) * 3] = static_cast<png_byte>((p >> 16) & 0xff);
        row[static_cast<size_t>(x) * 3 + 1] = static_cast<png_byte>((p >> 8) & 0xff);
        row[static_cast<size_t>(x) * 3 + 2] = static_cast<png_byte>(p & 0xff);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
}

// With TALVORUNA_BENCH_SHOTS set to a folder, the screen as it stands is
// kept there as `name`, to look at what was timed.
void keep_screen(const std::string& display, const std::string& name) {
  const char* dir = std::getenv("TALVORUNA_BENCH_SHOTS");
  if (!dir || !*dir) return;
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return;
  XWindowAttributes a;
  XGetWindowAttributes(d, DefaultRootWindow(d), &a);
  XImage* img = XGetImage(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(a.width),
                          static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (img) {
    fs::create_directories(dir);
    if (FILE* out = std::fopen((fs::path(dir) / name).c_str(), "wb")) {
      write_png(out, img, a.width, a.height);
      std::fclose(out);
    }
    XDestroyImage(img);
  }
  XCloseDisplay(d);
}

// The peer: a fresh static-page window, from its start to its first painted
// frame; then, as asked, its wheel scrolling and its web process at rest.
struct PeerRun {
  double paint_ms = -1;
  double web_pss_mb = -1;
  ScrollFigures scroll;
};

PeerRun run_peer(const std::string& display, bool measure_memory, bool scroll = false) {
  tv::testing::TempDir home;
  std::vector<std::string> env = {"DISPLAY=" + display, "HOME=" + home.path().string(),
                                  "XDG_RUNTIME_DIR=" + home.path().string(),
                                  "DBUS_SESSION_BUS_ADDRESS=" +
                                      tv::testing::session_bus_address(),
                                  "NO_AT_BRIDGE=1", "GTK_A11Y=none"};
  for (auto& v : tv::testing::webkit_child_env(home.path())) env.push_back(v);
  PeerRun run;
  const double start = wall_ms();
  ChildProcess peer({std::string(TALVORUNA_STATIC_PAGE_PEER)}, env, true);
  for (auto line = peer.read_line(30s); line; line = peer.read_line(30s)) {
    if (line->rfind("painted ", 0) == 0) {
      run.paint_ms = std::strtod(line->c_str() + 8, nullptr) - start;
      break;
    }
  }
  if (scroll && run.paint_ms >= 0) {
    std::this_thread::sleep_for(1s);
    run.scroll = scroll_frames(display, "Static Page Peer");
  }
  if (measure_memory && run.paint_ms >= 0) {
    std::this_thread::sleep_for(5s);
    double total = 0;
    for (pid_t p : web_processes_under(peer.pid())) total += pss_mb(p);
    run.web_pss_mb = total;
  }
  return run;
}

void print_pair(const char* what, double ours, double peer, const char* unit) {
  std::printf("%-34s %8.1f %s   peer %8.1f %s   ratio %.2f\n", what, ours, unit, peer, unit,
              peer > 0 ? ours / peer : 0.0);
  std::fflush(stdout);
}

bool started(const fs::path& log) {
  return tv::testing::wait_until(
      [&] { return tv::testing::read_text(log).find("[app] launched") != std::string::npos; },
      60s);
}

void BM_LinkToHistoryPainted(benchmark::State& state) {
  for (auto _ : state) {
    Sitting s(true);
    if (!s.problem().empty()) return state.SkipWithError(s.problem().c_str());
    const auto env = s.world.env();
    const fs::path log = s.world.home->log();
    ChildProcess program({tv::testing::ProgramWorld::program()}, env, false,
                         ChildProcess::Env::kOnly);
    if (!started(log)) return state.SkipWithError("the program did not start");
    std::this_thread::sleep_for(3s);  // its start-up work settles

    double opening[2] = {-1, -1}, shell[2] = {-1, -1}, in_page[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
      const double asked = wall_ms();
      ChildProcess link({tv::testing::ProgramWorld::program(), "talvoruna://open?page=history"},
                        env, false, ChildProcess::Env::kOnly);
      auto mark = wait_mark(log, "history", static_cast<size_t>(i + 1));
      link.wait_exit();
      if (!mark) return state.SkipWithError("the history page never painted its words");
      opening[i] = mark->at - asked;
      in_page[i] = mark->since_page_start;
      if (auto rail = wait_mark(log, "dashboard", static_cast<size_t>(i + 1), 1s))
        shell[i] = rail->at - asked;
      std::this_thread::sleep_for(2s);
      keep_screen(s.world.x.display(), "history-opening-" + std::to_string(i + 1) + ".png");
      if (i == 0) {
        close_window(s.world.x.display(), "Talvoruna");
        tv::testing::wait_until(
            [&] {
              return s.world.x.window_facts("Talvoruna").count == 0 ||
                     s.world.x.window_facts("Talvoruna").map_state != "IsViewable";
            },
            10s);
        std::this_thread::sleep_for(1s);
      }
    }
    const PeerRun peer = run_peer(s.world.x.display(), false);
    print_pair("link -> history painted, 1st", opening[0], peer.paint_ms, "ms");
    print_pair("link -> history painted, 2nd", opening[1], peer.paint_ms, "ms");
    for (int i = 0; i < 2; ++i)
      std::printf("  opening %d: the rail painted at %.1f ms; the page began %.1f ms after "
                  "the link, its words %.1f ms later\n",
                  i + 1, shell[i], opening[i] - in_page[i], in_page[i]);
    state.SetIterationTime(opening[0] / 1000.0);
    state.counters["first_ms"] = opening[0];
    state.counters["second_ms"] = opening[1];
    state.counters["peer_ms"] = peer.paint_ms;
  }
}

void BM_OnboardingFirstPaint(benchmark::State& state) {
  for (auto _ : state) {
    Sitting s(false);
    if (!s.problem().empty()) return state.SkipWithError(s.problem().c_str());
    const fs::path log = s.world.home->log();
    const double asked = wall_ms();
    ChildProcess program({tv::testing::ProgramWorld::program()}, s.world.env(), false,
                         ChildProcess::Env::kOnly);
    auto mark = wait_mark(log, "onboarding", 1);
    if (!mark) return state.SkipWithError("the onboarding window never painted its words");
    const double ours = mark->at - asked;
    std::this_thread::sleep_for(2s);
    keep_screen(s.world.x.display(), "onboarding.png");
    std::printf("  the onboarding page began %.1f ms after the start, its words %.1f ms later\n",
                ours - mark->since_page_start, mark->since_page_start);
    const PeerRun peer = run_peer(s.world.x.display(), false);
    print_pair("start -> onboarding painted", ours, peer.paint_ms, "ms");
    state.SetIterationTime(ours / 1000.0);
    state.counters["ours_ms"] = ours;
    state.counters["peer_ms"] = peer.paint_ms;
  }
}

void BM_IdleWebProcessesPss(benchmark::State& state) {
  for (auto _ : state) {
    Sitting s(true);
    if (!s.problem().empty()) return state.SkipWithError(s.problem().c_str());
    ChildProcess program({tv::testing::ProgramWorld::program()}, s.world.env(), false,
                         ChildProcess::Env::kOnly);
    if (!started(s.world.home->log())) return state.SkipWithError("the program did not start");
    std::this_thread::sleep_for(8s);
    const auto web = web_processes_under(program.pid());
    double total = 0;
    for (pid_t p : web) total += pss_mb(p);
    const PeerRun peer = run_peer(s.world.x.display(), true);
    std::printf("idle: %zu web process(es)\n", web.size());
    print_pair("idle web processes' total PSS", total, peer.web_pss_mb, "MB");
    state.SetIterationTime(1);
    state.counters["pss_mb"] = total;
    state.counters["web_processes"] = static_cast<double>(web.size());
    state.counters["peer_pss_mb"] = peer.web_pss_mb;
  }
}

void BM_HistoryScrollFrames(benchmark::State& state) {
  for (auto _ : state) {
    Sitting s(true);
    if (!s.problem().empty()) return state.SkipWithError(s.problem().c_str());
    const auto env = s.world.env();
    const fs::path log = s.world.home->log();
    ChildProcess program({tv::testing::ProgramWorld::program()}, env, false,
                         ChildProcess::Env::kOnly);
    if (!started(log)) return state.SkipWithError("the program did not start");
    ChildProcess link({tv::testing::ProgramWorld::program(), "talvoruna://open?page=history"}, env,
                      false, ChildProcess::Env::kOnly);
    if (!wait_mark(log, "history", 1)) return state.SkipWithError("no history page");
    link.wait_exit();
    std::this_thread::sleep_for(3s);
    const ScrollFigures ours = scroll_frames(s.world.x.display(), "Talvoruna");
    const PeerRun peer = run_peer(s.world.x.display(), false, true);
    std::printf("scroll: %zu frames (peer %zu)\n", ours.frames, peer.scroll.frames);
    print_pair("history scroll frame, median", ours.p50, peer.scroll.p50, "ms");
    print_pair("history scroll frame, p95", ours.p95, peer.scroll.p95, "ms");
    print_pair("history scroll frame, worst", ours.worst, peer.scroll.worst, "ms");
    state.SetIterationTime(ours.p95 / 1000.0);
    state.counters["p95_ms"] = ours.p95;
    state.counters["peer_p95_ms"] = peer.scroll.p95;
  }
}

BENCHMARK(BM_LinkToHistoryPainted)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryScrollFrames)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnboardingFirstPaint)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleWebProcessesPss)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
