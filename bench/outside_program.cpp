/*
 * Drives a program on its own desktop from outside and measures it through X events, its log and
 * /proc. The constructor opens the one X connection that the event methods use unchecked, so
 * problem() must come back empty before they are called. The waits for a map or a key press take
 * events off that connection's single queue through pump(), and an event that one wait passes over
 * is gone for the next. The free functions that read /proc share no state and parse its text
 * afresh at each call.
 */
#include "outside_program.h"

// The project's headers before Xlib's, whose macros (Status, Always) they would meet.
#include "history/history_file.h"
#include "support/temp_dir.h"

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>


namespace fs = std::filesystem;

namespace tv::bench {

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Takes its own copy because it sorts. An even count averages the two middle values: 4, 1, 3, 2
// sorts to 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

OutsideDesktop::OutsideDesktop() {
  if (!world_.x.display().empty()) display_ = XOpenDisplay(world_.x.display().c_str());
  if (display_) {
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    // Waits until the server has handled the event selection, so windows created from here on are
    // reported.
    XSync(display_, False);
  }
}

OutsideDesktop::~OutsideDesktop() {
  if (display_) XCloseDisplay(display_);
}

std::string OutsideDesktop::problem() const {
  if (auto p = world_.problem(); !p.empty()) return p;
  if (!display_) return "the bench cannot open the X display";
  return "";
}

// Entries run from oldest to newest, one minute apart: with a count of 3 they lie 180, 120 and 60
// seconds before the moment one day ago.
void OutsideDesktop::seed_history(std::size_t count) {
  std::vector<HistoryEntry> list;
  const std::uint64_t day_ago = static_cast<std::uint64_t>(std::time(nullptr)) - 86400;
  for (std::size_t i = 0; i < count; ++i) {
    HistoryEntry e;
    e.id = "seed" + std::to_string(i);
    e.timestamp = std::to_string(day_ago - (count - i) * 60);
    e.text = "dictation number " + std::to_string(i) +
             " about the quarterly report, the meeting notes and a reply to the team";
    e.duration_secs = 4.5;
    e.language = "en";
    e.synced = true;
    list.push_back(std::move(e));
  }
  (void)save_history_file(history_file_in(world_.home->config()), list);
}

std::unique_ptr<tv::testing::ChildProcess> OutsideDesktop::start_program(
    const std::vector<std::string>& extra) {
  std::vector<std::string> env = world_.env();
  env.insert(env.end(), extra.begin(), extra.end());
  return std::make_unique<tv::testing::ChildProcess>(
      std::vector<std::string>{tv::testing::ProgramWorld::program()}, env, false,
      tv::testing::ChildProcess::Env::kOnly);
}

void OutsideDesktop::forget_events() {
  // The round trip brings in events the server has already sent, so the loop below drops those
  // too.
  XSync(display_, False);
  while (XPending(display_)) {
    XEvent e;
    XNextEvent(display_, &e);
    // The event is dropped but its window is still watched; otherwise a later wait_mapped could
    // miss that window's map.
    if (e.type == CreateNotify && e.xcreatewindow.parent == DefaultRootWindow(display_))
      watch_new(e.xcreatewindow.window);
  }
}

void OutsideDesktop::watch_new(XWindow window) {
  // Selecting input replaces this connection's whole mask on the window, so one of our own targets
  // would lose its key and focus events.
  if (std::find(own_.begin(), own_.end(), window) != own_.end()) return;
  XSelectInput(display_, window, StructureNotifyMask);
}

// Hands events to `on_event` until it returns true, or false at the time limit. Events it declines
// are discarded, while those behind the accepted one stay queued for the next call.
template <class F>
bool OutsideDesktop::pump(F&& on_event, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    while (XPending(display_)) {
      XEvent e;
      XNextEvent(display_, &e);
      // The window manager reparents top-level windows into its frames,
      // whose maps the root sees: each new window is watched itself so its
      // own MapNotify arrives too.
      if (e.type == CreateNotify && e.xcreatewindow.parent == DefaultRootWindow(display_))
        watch_new(e.xcreatewindow.window);
      if (on_event(e)) return true;
    }
    // The queue is drained before sleeping, because events Xlib has already read no longer make
    // the socket readable. The 2 ms limit lets the deadline be checked even when nothing arrives.
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    ::poll(&fd, 1, 2);
  }
  return false;
}

namespace {

bool named(Display* d, Window w, const std::string& title) {
  char* name = nullptr;
  bool yes = false;
  // A window that is already gone makes the fetch fail, which is no error here.
  auto old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  // XFetchName waits for the server's reply, so an error for a vanished window arrives while the
  // quiet handler is still set. Xlib's default handler would end the process.
  if (XFetchName(d, w, &name) && name) {
    yes = title == name;
    XFree(name);
  }
  XSetErrorHandler(old);
  return yes;
}

}  // namespace

// The time is taken when the event is read here, not when the server mapped the window. A matching
// map still queued from before the call also counts, unless forget_events() ran first.
std::optional<std::pair<Window, Clock::time_point>> OutsideDesktop::wait_mapped(
    const std::string& title, std::chrono::milliseconds limit) {
  std::optional<std::pair<Window, Clock::time_point>> seen;
  pump(
      [&](const XEvent& e) {
        if (e.type == MapNotify && named(display_, e.xmap.window, title)) {
          seen.emplace(e.xmap.window, Clock::now());
          return true;
        }
        return false;
      },
      limit);
  return seen;
}

std::optional<Clock::time_point> OutsideDesktop::wait_painted(Window window,
                                                              std::chrono::milliseconds limit,
                                                              std::size_t colours) {
  const auto deadline = Clock::now() + limit;
  // The window may be unmapped or destroyed between the attribute check and the image fetch; the
  // error is then swallowed and the next round tries again.
  auto old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  std::optional<Clock::time_point> painted;
  while (!painted && Clock::now() < deadline) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(display_, window, &a) && a.map_state == IsViewable) {
      if (XImage* img = XGetImage(display_, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap)) {
        std::set<unsigned long> seen;
        // Samples every second pixel in both directions and stops as soon as enough colours are
        // found, which keeps a look at a finished frame short.
        for (int y = 0; y < img->height && seen.size() < colours; y += 2)
          for (int x = 0; x < img->width && seen.size() < colours; x += 2)
            seen.insert(XGetPixel(img, x, y));
        XDestroyImage(img);
        if (seen.size() >= colours) painted = Clock::now();
      }
    }
    if (!painted) {
      // Keeps the queue from growing during the wait, but also discards maps and key presses that
      // arrive meanwhile, so a later wait will not see them.
      forget_events();
      ::usleep(2000);
    }
  }
  XSetErrorHandler(old);
  return painted;
}

Window OutsideDesktop::make_focused_target(const std::string& title) {
  const int screen = DefaultScreen(display_);
  Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 100, 100, 400, 200, 0,
                                 BlackPixel(display_, screen), WhitePixel(display_, screen));
  // Must be recorded before any events are pumped, or this window's own CreateNotify would make
  // watch_new replace the mask chosen below.
  own_.push_back(w);
  XStoreName(display_, w, title.c_str());
  XSelectInput(display_, w, KeyPressMask | FocusChangeMask | StructureNotifyMask);
  XMapRaised(display_, w);
  // Focus may be set only on a viewable window; the X server answers BadMatch for one not yet
  // mapped.
  pump([&](const XEvent& e) { return e.type == MapNotify && e.xmap.window == w; },
       std::chrono::seconds(10));
  XSetInputFocus(display_, w, RevertToParent, CurrentTime);
  pump([&](const XEvent& e) { return e.type == FocusIn && e.xfocus.window == w; },
       std::chrono::seconds(5));
  return w;
}

std::optional<Clock::time_point> OutsideDesktop::wait_key_press(Window window,
                                                                unsigned long keysym,
                                                                std::chrono::milliseconds limit) {
  std::optional<Clock::time_point> when;
  pump(
      [&](const XEvent& e) {
        if (e.type != KeyPress || e.xkey.window != window) return false;
        // Looks up the key's unshifted symbol and ignores modifiers, so Ctrl+V is matched by the
        // keysym of lower-case v, not of capital V.
        if (XkbKeycodeToKeysym(display_, e.xkey.keycode, 0, 0) != keysym) return false;
        when = Clock::now();
        return true;
      },
      limit);
  return when;
}

void OutsideDesktop::fake_key(unsigned long keysym, bool down) {
  XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), down ? True : False, CurrentTime);
  // Without the flush the request could sit in Xlib's buffer until a later call, delaying the key.
  XFlush(display_);
}

// Counts from the start of the log at each try, so `times` includes lines from before the call.
// Overlapping matches count: "aa" is found twice in "aaa".
bool OutsideDesktop::wait_log(const std::string& needle, int times,
                              std::chrono::milliseconds limit) {
  const fs::path log = world_.home->log();
  return tv::testing::wait_until(
      [&] {
        const std::string text = tv::testing::read_text(log);
        int n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
          ++n;
        return n >= times;
      },
      limit, std::chrono::milliseconds(2));
}

long uss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0, total = 0;
  bool any = false;
  std::string unit;
  while (in >> key) {
    // Private pages are summed whether clean or dirty: 100 kB clean and 300 kB dirty give 400.
    // Other lines are skipped whole, the address header included.
    if (key == "Private_Clean:" || key == "Private_Dirty:" || key == "Private_Hugetlb:") {
      in >> value >> unit;
      total += value;
      any = true;
    } else {
      std::string rest;
      std::getline(in, rest);
    }
  }
  return any ? total : -1;
}

std::vector<std::pair<std::string, long>> private_by_mapping(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, long> by;
  std::string line, current = "[anon]";
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // A mapping's header starts with its address range ("lo-hi perms ...").
    const auto dash = line.find('-');
    const auto space = line.find(' ');
    // Only a header has nothing but hex digits before its first dash: "7f10-7f20 r-xp" qualifies,
    // while "Private_Clean: 8 kB" has no dash at all.
    if (dash != std::string::npos && space != std::string::npos && dash < space &&
        line.find_first_not_of("0123456789abcdef") == dash) {
      std::istringstream h(line);
      std::string range, perms, offset, dev, inode, name;
      h >> range >> perms >> offset >> dev >> inode;
      // Reads the remainder of the line, so a mapped path containing spaces stays whole.
      std::getline(h, name);
      const auto first = name.find_first_not_of(' ');
      current = first == std::string::npos ? "[anon]" : name.substr(first);
      const auto slash = current.rfind('/');
      // Only the file name is kept, so a library's several mappings add up under one entry, as do
      // files of the same name in different folders.
      if (slash != std::string::npos) current = current.substr(slash + 1);
      continue;
    }
    if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0)
      by[current] += std::stol(line.substr(line.find(':') + 1));
  }
  std::vector<std::pair<std::string, long>> out(by.begin(), by.end());
  std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.second > b.second; });
  return out;
}

namespace {

// The name and parent of a process, from /proc/N/stat.
bool stat_of(const fs::path& stat_file, std::string& comm, pid_t& parent,
             std::uint64_t* ticks = nullptr) {
  std::ifstream in(stat_file);
  std::string line;
  if (!std::getline(in, line)) return false;
  // The name may itself contain spaces and parentheses, so it ends at the last ")" of the line,
  // not the first.
  const auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  comm = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  std::vector<std::string> f;
  while (rest >> field) f.push_back(field);
  // Counting restarts after the name at field 3, the state, so f[1] is field 4, the parent, and
  // f[12] is field 15.
  if (f.size() < 13) return false;
  parent = static_cast<pid_t>(std::stol(f[1]));
  // Fields 14 and 15 of the stat line: user and system time.
  if (ticks) *ticks = std::stoull(f[11]) + std::stoull(f[12]);
  return true;
}

}  // namespace

// Records every process's parent first, then climbs from each towards the root. With 100 the
// parent of 120 and 120 of 130, asking for 100 keeps all three. Processes that vanish during the
// scan are left out.
std::map<pid_t, std::pair<std::string, long>> uss_of_tree(pid_t pid) {
  std::map<pid_t, pid_t> parent_of;
  std::map<pid_t, std::string> name_of;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string n = e.path().filename();
    if (n.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string comm;
    pid_t parent = 0;
    if (!stat_of(e.path() / "stat", comm, parent)) continue;
    const pid_t p = static_cast<pid_t>(std::stol(n));
    parent_of[p] = parent;
    name_of[p] = comm;
  }
  std::map<pid_t, std::pair<std::string, long>> out;
  for (const auto& [p, parent] : parent_of) {
    // The climb ends at process 1 or at a parent the scan did not record.
    for (pid_t up = p; up > 1; up = parent_of.count(up) ? parent_of[up] : 0) {
      if (up == pid) {
        out[p] = {name_of[p], uss_kib(p)};
        break;
      }
    }
  }
  return out;
}

std::map<pid_t, ThreadTime> thread_times(pid_t pid) {
  std::map<pid_t, ThreadTime> out;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  // The error code turns a process that is already gone into an empty map instead of an exception.
  for (const auto& e : fs::directory_iterator(tasks, ec)) {
    ThreadTime t;
    pid_t parent = 0;
    if (!stat_of(e.path() / "stat", t.name, parent, &t.ticks)) continue;
    out[static_cast<pid_t>(std::stol(e.path().filename().string()))] = t;
  }
  return out;
}

}  // namespace tv::bench
