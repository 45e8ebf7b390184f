// Keeps the floating button on the monitor the user works on: a thread
// ("monitor-follow") looks twice a second at the point of the user's
// activity and, when it lies on another monitor than last time, moves the
// button to the settings' edge and position there. On the same tick it puts
// the button and the bar back on top of the other always-on-top windows.
// Switched off by `auto_follow_monitor`, paused while the button is dragged.
//
// Threads: tick() runs on the follow thread (or a test's); it reads the
// host through a post to the main thread whose answer it stops waiting for
// when it is asked to stop, and moves windows through posts there. stop()
// may be called on any thread, the main thread included.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "config/settings.h"
#include "port/ports.h"
#include "runtime/clock.h"
#include "runtime/main_thread.h"
#include "shell/window_requests.h"
#include "windows/window_placement.h"

namespace tv::app {

struct FollowServices {
  // Required: the window host's roles (none while there is no host).
  std::function<OverlayHost()> host;
  // Required: the settings, read on every tick.
  std::function<Settings()> settings;
  // Where the user works: the centre of the front application's monitor,
  // else the pointer. Default: nowhere (the program hands in the desktop's).
  std::function<std::optional<PointF>()> activity_point;
  // Whether the floating button is being dragged. Default: never.
  std::function<bool()> dragging;
  // Required: the clock the loop sleeps on.
  const Clock* clock = nullptr;
  // Required: the main thread's runner, where the host is read and moved.
  std::shared_ptr<MainRunner> main;
};

// The desktop's activity point: the platform's foreground query over `ports`.
std::function<std::optional<PointF>()> desktop_activity_point(std::shared_ptr<port::Ports> ports);

class MonitorFollow {
 public:
  explicit MonitorFollow(FollowServices services);
  ~MonitorFollow();  // stops the thread

  // Starts the thread once; later calls do nothing. A failed start only logs.
  void start();
  void stop();

  // The first look: the monitor the button is on now, if any.
  void begin();
  // One pass of the loop after its sleep.
  void tick();
  std::optional<port::PhysicalPosition> last_monitor() const { return last_monitor_; }

 private:
  void run(std::stop_token stop);

  FollowServices s_;
  std::optional<port::PhysicalPosition> last_monitor_;
  std::stop_token stop_;  // the thread's, once it runs
  std::jthread thread_;
};

// Moves the button to (x, y) physical pixels, rounded; on the main thread.
void place_float_on_monitor(const OverlayHost& host, double x, double y);

}  // namespace tv::app
