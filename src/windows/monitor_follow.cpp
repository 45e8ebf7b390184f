/*
 * Runs a loop that compares the monitor under the user's activity with the one remembered in
 * last_monitor_ and moves the floating button when they differ. run() sleeps, calls begin() once
 * for a starting value, then tick() after each further sleep. Where an answer from the host is
 * needed, ask_main() waits for it; raising and moving are plain posts. The posted closures hold
 * the host function, not the MonitorFollow, so they don't depend on its lifetime.
 */
#include "windows/monitor_follow.h"

#include <chrono>
#include <future>
#include <system_error>

#include "config/app_folders.h"
#include "config/settings_store.h"
#include "platform/app_log.h"
#include "platform/window_queries.h"
#include "runtime/main_thread.h"
#include "runtime/required.h"
#include "runtime/threads.h"
#include "shell/window_requests.h"

namespace tv::app {

namespace {
using namespace std::chrono_literals;
constexpr auto kFirstLook = 1500ms;
constexpr auto kPeriod = 500ms;
constexpr const char* kFloat = "float";

// Asks the main thread and waits for the answer, but gives up when the
// thread is asked to stop (the loop may be the one stopping it).
template <class T>
std::optional<T> ask_main(MainRunner& main, std::function<std::optional<T>()> fn,
                          const std::stop_token& stop) {
  // Waiting for a post on the very thread that has to run it would not end, so the function is
  // called directly.
  if (main.on_main_thread()) return fn();
  // Shared with the posted closure, which may still run and set the value after the waiter has
  // given up.
  auto answer = std::make_shared<std::promise<std::optional<T>>>();
  auto future = answer->get_future();
  main.post([answer, fn = std::move(fn)] { answer->set_value(fn()); });
  while (future.wait_for(20ms) != std::future_status::ready) {
    if (stop.stop_requested()) return std::nullopt;
  }
  return future.get();
}

// The rectangle is half-open so that neighbours don't both claim an edge: with one monitor 1920
// wide from 0 and the next starting at 1920, x = 1919.5 is on the first and 1920 on the second.
bool contains(const port::MonitorInfo& m, double px, double py) {
  return m.position.x <= px && px < static_cast<double>(m.position.x) + m.size.width &&
         m.position.y <= py && py < static_cast<double>(m.position.y) + m.size.height;
}
}  // namespace

void place_float_on_monitor(const OverlayHost& host, double x, double y) {
  if (!host || !host.windows->has_window(kFloat)) return;
  (void)host.layout->set_position(kFloat, {rounded_int(x), rounded_int(y)});
}

std::function<std::optional<PointF>()> desktop_activity_point(std::shared_ptr<port::Ports> ports) {
  return [ports = std::move(ports)]() -> std::optional<PointF> {
    auto p = foreground_window_monitor(*ports);
    if (!p) return std::nullopt;
    return PointF{p->x, p->y};
  };
}

MonitorFollow::MonitorFollow(FollowServices services) : s_(std::move(services)) {
  required(s_.host, "the window host's roles");
  required(s_.settings, "the settings");
  required(s_.clock, "the clock");
  required(s_.main, "the main-thread runner");
  if (!s_.activity_point) s_.activity_point = [] { return std::optional<PointF>(); };
  if (!s_.dragging) s_.dragging = [] { return false; };
}

MonitorFollow::~MonitorFollow() { stop(); }

void MonitorFollow::start() {
  // Once stop() has joined the thread it is no longer joinable, so start() can begin a new one.
  if (thread_.joinable()) return;
  try {
    thread_ = std::jthread([this](std::stop_token stop) {
      set_current_thread_name("monitor-follow");
      run(stop);
    });
  } catch (const std::system_error& e) {
    append_log_line(std::string("[app] couldn't start the monitor-follow thread: ") + e.what());
  }
}

void MonitorFollow::stop() {
  if (!thread_.joinable()) return;
  // The request also ends the wait in ask_main(). Without it, a join from the main thread could
  // hang on an answer that only that thread can give.
  thread_.request_stop();
  thread_.join();
}

void MonitorFollow::run(std::stop_token stop) {
  // Kept for begin() and tick(), which take no token; called without the thread, they use a
  // default token, which reports no stop.
  stop_ = stop;
  if (!s_.clock->sleep_for(kFirstLook, stop)) return;
  begin();
  while (s_.clock->sleep_for(kPeriod, stop)) tick();
}

void MonitorFollow::begin() {
  auto host_fn = s_.host;
  last_monitor_ = ask_main<port::PhysicalPosition>(
      *s_.main,
      [host_fn]() -> std::optional<port::PhysicalPosition> {
        auto h = host_fn();
        if (!h || !h.windows->has_window(kFloat)) return std::nullopt;
        auto m = h.monitors->current_monitor(kFloat);
        if (!m) return std::nullopt;
        return m->position;
      },
      stop_);
}

void MonitorFollow::tick() {
  if (s_.dragging()) return;
  const Settings settings = s_.settings();
  if (!settings.auto_follow_monitor) return;
  auto host_fn = s_.host;
  // Back on top of other always-on-top windows, without activation.
  s_.main->post([host_fn] {
    auto h = host_fn();
    if (!h) return;
    for (const char* title : {kFloatTitle, kIslandTitle}) {
      auto label = find_app_window(h.windows, title);
      if (label && h.windows->is_visible(*label)) (void)h.layout->raise(*label);
    }
  });
  // Asked only after the raise is posted, so a tick without a point still raises the windows.
  auto point = s_.activity_point();
  if (!point) return;
  auto monitors = ask_main<std::vector<port::MonitorInfo>>(
      *s_.main,
      [host_fn]() -> std::optional<std::vector<port::MonitorInfo>> {
        auto h = host_fn();
        if (!h || !h.windows->has_window(kFloat)) return std::nullopt;
        return h.monitors->monitors();
      },
      stop_);
  if (!monitors) return;
  const port::MonitorInfo* target = nullptr;
  for (const auto& m : *monitors) {
    if (contains(m, point->x, point->y)) {
      target = &m;
      break;
    }
  }
  if (!target) return;
  // Compared with the monitor last recorded, not with where the button is now, so a button the
  // user has dragged stays put until the activity changes monitor. With nothing recorded yet, the
  // button is moved.
  if (last_monitor_ && *last_monitor_ == target->position) return;
  const PointF corner =
      float_corner_unrounded(*target, settings.float_edge, settings.float_position);
  s_.main->post([host_fn, corner] { place_float_on_monitor(host_fn(), corner.x, corner.y); });
  last_monitor_ = target->position;
}

}  // namespace tv::app
