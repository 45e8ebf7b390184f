// What the benches of the real program share: the built executable started
// as a user starts it, on a desktop of its own (Xvfb with openbox, a D-Bus
// session with the Secret Service, a PulseAudio server, the fake service,
// a signed-in home), and timed from outside only: by the X events the
// bench's own connection sees, by /proc, and by the times at which the fake
// service's handlers are called. Nothing inside the program is stubbed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/program_world.h"
#include "support/x_session.h"

// Xlib's own types, without its macros (which clash with the test support's
// headers): a connection and a window id.
struct _XDisplay;

namespace tv::bench {

using XWindow = unsigned long;
using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b);

// The median of the values (0 for none).
double median(std::vector<double> values);

// The program's desktop: the world the end-to-end tests use, and one X
// connection of the bench's own that sees every top-level window created.
class OutsideDesktop {
 public:
  OutsideDesktop();
  ~OutsideDesktop();
  OutsideDesktop(const OutsideDesktop&) = delete;
  OutsideDesktop& operator=(const OutsideDesktop&) = delete;

  // What did not start, or nothing.
  std::string problem() const;
  tv::testing::ProgramWorld& world() { return world_; }
  _XDisplay* display() const { return display_; }

  // Writes `count` dictations to the home's history, the newest a day old,
  // all of them synced already (a user's full history).
  void seed_history(std::size_t count);

  // The program with the home's environment (and `extra` variables).
  std::unique_ptr<tv::testing::ChildProcess> start_program(
      const std::vector<std::string>& extra = {});

  // Drops the X events seen so far.
  void forget_events();
  // Waits for the MapNotify of a top-level window named `title`; the window
  // and when its map was seen.
  std::optional<std::pair<XWindow, Clock::time_point>> wait_mapped(const std::string& title,
                                                                  std::chrono::milliseconds limit);
  // Waits until `window` shows a drawn frame: its pixels hold at least
  // `colours` distinct colours (a blank window has one; a drawn button has
  // its edge and its anti-aliasing). When that was first seen.
  std::optional<Clock::time_point> wait_painted(XWindow window, std::chrono::milliseconds limit,
                                                std::size_t colours = 8);

  // A plain X window of the bench's own, mapped and given the keyboard: the
  // application the user pastes into. Its KeyPress events are what
  // wait_key_press sees.
  XWindow make_focused_target(const std::string& title);
  // Waits for a KeyPress of the key with `keysym` at `window`; when it came.
  std::optional<Clock::time_point> wait_key_press(XWindow window, unsigned long keysym,
                                                  std::chrono::milliseconds limit);

  // Presses or releases a key through XTest, as the hardware would.
  void fake_key(unsigned long keysym, bool down);

  // Waits until the home's log holds `needle` `times` times.
  bool wait_log(const std::string& needle, int times, std::chrono::milliseconds limit);

 private:
  // One pass over the pending X events; false when `stop` was asked for.
  template <class F>
  bool pump(F&& on_event, std::chrono::milliseconds limit);

  // Watches a new top-level window's own map, unless it is one of ours
  // (whose event mask it would replace).
  void watch_new(XWindow window);

  tv::testing::ProgramWorld world_;
  _XDisplay* display_ = nullptr;
  std::vector<XWindow> own_;
};

// A process's unique set size (its private pages), in KiB; -1 when /proc
// cannot say.
long uss_kib(pid_t pid);
// The same for the process and every descendant, each by name.
std::map<pid_t, std::pair<std::string, long>> uss_of_tree(pid_t pid);
// A process's private KiB by what is mapped ("[heap]", a library's file,
// "[anon]" for nameless mappings), largest first.
std::vector<std::pair<std::string, long>> private_by_mapping(pid_t pid);

// Each thread of a process by id: its name and the CPU it has used so far,
// in clock ticks.
struct ThreadTime {
  std::string name;
  std::uint64_t ticks = 0;
};
std::map<pid_t, ThreadTime> thread_times(pid_t pid);

}  // namespace tv::bench
